// A text surface that paints into an RGB picture with the device font, the way
// GDI's opaque, clipped text output does.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/raster/raster_font.h"
#include "screen/color.h"
#include "view/draw.h"
#include "view/picture.h"

namespace quorlen1 {

// 8-bit RGB, three bytes per pixel, rows top to bottom without padding.
struct RgbImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;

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
