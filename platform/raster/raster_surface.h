// A text surface that paints into an RGB picture with the device font, the way
// GDI's opaque, clipped text output does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/raster/raster_font.h"
#include "screen/color.h"
#include "view/draw.h"
#include "view/picture.h"

namespace quorlen1 {

// A picture's bytes. Unlike std::vector it does not zero what it grows by: a
// picture is filled or painted whole before it is read, and zeroing a fresh one
// would touch every page on one thread just before the painters touch them again
// on theirs. A large one has a mapping of its own, aligned so that the system
// may back it with large pages (a 255x255 screen is over ten thousand small
// ones, each a fault); it keeps its memory when it shrinks, so a picture painted
// over and over is mapped once, and the last large one given back is kept for
// the next picture of about its size, so a fresh picture a frame is too.
class PixelBytes {
 public:
  PixelBytes() = default;
  explicit PixelBytes(std::size_t n) { resize(n); }
  PixelBytes(const PixelBytes& o);
  PixelBytes(PixelBytes&& o) noexcept { Swap(o); }
  PixelBytes& operator=(const PixelBytes& o);
  PixelBytes& operator=(PixelBytes&& o) noexcept {
    PixelBytes gone(std::move(*this));
    Swap(o);
    return *this;
  }
  ~PixelBytes();

  // The first min(n, size()) bytes are kept; those after them hold anything.
  // Throws std::bad_alloc.
  void resize(std::size_t n);
  std::size_t size() const { return size_; }
  // What it may grow to without taking memory anew.
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  bool operator==(const PixelBytes& o) const;
  bool operator!=(const PixelBytes& o) const { return !(*this == o); }

 private:
  void Swap(PixelBytes& o) noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes taken, rounded as they were taken
};

// 8-bit RGB, three bytes per pixel, rows top to bottom without padding.
struct RgbImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelBytes pixels;

  RgbImage() = default;
  RgbImage(std::int32_t w, std::int32_t h, ColorRef fill = kDialogFaceColor);
  ColorRef At(std::int32_t x, std::int32_t y) const;
  bool operator==(const RgbImage& o) const {
    return width == o.width && height == o.height && pixels == o.pixels;
  }
};

class RasterSurface : public TextSurface {
 public:
  // Client-area point (originX, originY) lands on the picture's top-left pixel;
  // whatever falls outside the picture is dropped, as the window system drops
  // what falls outside a window.
  RasterSurface(RgbImage& image, ScreenFont& font, std::int32_t originX = 0,
                std::int32_t originY = 0);

  void SetBkColor(ColorRef color) override { bk_ = color; }
  void SetTextColor(ColorRef color) override { text_ = color; }
  // Fills the character cell (the glyph's advance by the cell height) with the
  // background colour, then blends the glyph's coverage in the text colour; both
  // within clip and the picture only.
  void TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                      char16_t codeUnit) override;

 private:
  RgbImage& image_;
  ScreenFont& font_;
  std::int32_t originX_;
  std::int32_t originY_;
  ColorRef bk_ = 0xFFFFFFu;  // GDI's defaults for a fresh device context
  ColorRef text_ = 0;
};

}  // namespace quorlen1
