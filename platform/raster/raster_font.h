// The device font loaded with FreeType and sized as GDI sizes a font request:
// a positive height is the whole character cell (ascent + descent of the font's
// Windows metrics, internal leading included), a width is the average character
// width. Nothing here touches the window system; the font is read from a file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorlen1 {

class ScreenFont;

// One TrueType file opened with FreeType. Owns the library and the face.
class RasterFont {
 public:
  // Nullptr, with *error set, when the file cannot be read or is not a scalable
  // font with Windows metrics.
  static std::unique_ptr<RasterFont> Open(const std::string& path, std::string* error);
  ~RasterFont();
  RasterFont(const RasterFont&) = delete;
  RasterFont& operator=(const RasterFont&) = delete;

  std::string FamilyName() const;
  std::string StyleName() const;
  bool HasCodePoint(char32_t codePoint) const;

  // The font at one request (see ScreenFont), made on first use and kept as long as
  // this font, so that painting screen after screen rasterises each glyph once. A
  // paint asks for a tile kind's cell: only a few sizes are ever kept.
  ScreenFont& Sized(std::int32_t height, std::int32_t width);

 private:
  friend class ScreenFont;
  struct Handles;
  explicit RasterFont(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// A glyph rasterised once: 8-bit coverage, placed relative to the pen at the top
// left of the character cell.
struct GlyphImage {
  std::int32_t left = 0;     // from the cell's left edge
  std::int32_t top = 0;      // from the cell's top edge (down is positive)
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t advance = 0;  // the font's own advance, in pixels
  std::vector<std::uint8_t> coverage;  // width * height, row-major
};

// The font at one request (height, width), with a cache of every glyph drawn so far,
// so that a screen of thousands of cells rasterises each character only once.
class ScreenFont {
 public:
  // height > 0 is the cell height; width 0 keeps the font's own aspect, as GDI does.
  ScreenFont(RasterFont& font, std::int32_t height, std::int32_t width);

  std::int32_t CellHeight() const { return cellHeight_; }
  std::int32_t Ascent() const { return ascent_; }
  std::int32_t AverageWidth() const { return averageWidth_; }
  // Rasterised on first use, then served from the cache. A code point the font
  // lacks gives the font's missing-glyph shape.
  const GlyphImage& Glyph(char16_t codeUnit);
  std::size_t CachedGlyphs() const { return cache_.size(); }

 private:
  RasterFont& font_;
  double scaleX_ = 0;
  double scaleY_ = 0;
  std::int32_t cellHeight_ = 0;
  std::int32_t ascent_ = 0;
  std::int32_t averageWidth_ = 0;
  std::unordered_map<char16_t, GlyphImage> cache_;
};

}  // namespace quorlen1
