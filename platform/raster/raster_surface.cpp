/*
 * Paints single characters into an RGB picture held as three bytes per pixel. TextOutClipped takes
 * the glyph from the font, shifts everything by the surface's origin, fills the character's
 * background and then blends the text colour over it by coverage. Clipping is done once on
 * rectangles, which keeps the pixel loops inside the picture without a test per pixel.
 */
#include "platform/raster/raster_surface.h"

#include <algorithm>

namespace quorlen1 {
namespace {

// Widened before multiplying, so a large picture does not overflow 32 bits. In a picture 10 wide,
// x 2, y 1 gives (10 + 2) * 3 = 36. The caller keeps x and y in range.
std::size_t Offset(const RgbImage& image, std::int32_t x, std::int32_t y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3u;
}

// Adding 127 rounds to nearest; alpha 0 returns under and 255 returns over exactly. Black under
// white at alpha 128 gives (32640 + 127) / 255 = 128.
std::uint8_t Mix(std::uint8_t under, std::uint8_t over, std::uint8_t alpha) {
  const unsigned a = alpha;
  return static_cast<std::uint8_t>((under * (255u - a) + over * a + 127u) / 255u);
}

// Rectangles that do not meet give right <= left or bottom <= top, which the loops below treat as
// nothing to draw.
Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace

// Neither side may be negative, since the cast would turn it into a huge size.
RgbImage::RgbImage(std::int32_t w, std::int32_t h, ColorRef fill) : width(w), height(h) {
  pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3u);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = RedOf(fill);
    pixels[i + 1] = GreenOf(fill);
    pixels[i + 2] = BlueOf(fill);
  }
}

ColorRef RgbImage::At(std::int32_t x, std::int32_t y) const {
  const std::size_t i = Offset(*this, x, y);
  return MakeRgb(pixels[i], pixels[i + 1], pixels[i + 2]);
}

RasterSurface::RasterSurface(RgbImage& image, ScreenFont& font, std::int32_t originX,
                             std::int32_t originY)
    : image_(image), font_(font), originX_(originX), originY_(originY) {}

void RasterSurface::TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                                   char16_t codeUnit) {
  const GlyphImage& g = font_.Glyph(codeUnit);
  // Everything below is in picture pixels.
  const std::int32_t px = x - originX_;
  const std::int32_t py = y - originY_;
  const Rect bounds = Intersect({clip.left - originX_, clip.top - originY_, clip.right - originX_,
                                 clip.bottom - originY_},
                                {0, 0, image_.width, image_.height});

  // The background spans the glyph's own advance, not the average width, and the rest of clip
  // keeps its pixels.
  const Rect cell = Intersect({px, py, px + g.advance, py + font_.CellHeight()}, bounds);
  const std::uint8_t bkRgb[3] = {RedOf(bk_), GreenOf(bk_), BlueOf(bk_)};
  for (std::int32_t row = cell.top; row < cell.bottom; ++row) {
    for (std::int32_t col = cell.left; col < cell.right; ++col) {
      std::copy(bkRgb, bkRgb + 3, image_.pixels.begin() + static_cast<std::ptrdiff_t>(Offset(image_, col, row)));
    }
  }

  // Ink above or below the character cell is cut, as Windows cuts glyphs at the
  // font's ascent and descent; ink beside it (an overhang) is drawn within clip.
  const Rect ink = Intersect(Intersect({px + g.left, py + g.top, px + g.left + g.width, py + g.top + g.height},
                                       {px + g.left, py, px + g.left + g.width, py + font_.CellHeight()}),
                             bounds);
  const std::uint8_t textRgb[3] = {RedOf(text_), GreenOf(text_), BlueOf(text_)};
  for (std::int32_t row = ink.top; row < ink.bottom; ++row) {
    // Skips the coverage rows and columns that were clipped away: with px 0 and g.left -2,
    // ink.left is at least 0, so at least two columns are passed over.
    const std::uint8_t* cover = g.coverage.data() +
                                static_cast<std::ptrdiff_t>(row - py - g.top) * g.width + (ink.left - px - g.left);
    for (std::int32_t col = ink.left; col < ink.right; ++col, ++cover) {
      if (*cover == 0) continue;
      std::uint8_t* p = image_.pixels.data() + Offset(image_, col, row);
      // p already holds the new background or, where ink overhangs the cell, whatever was painted
      // there before.
      for (int c = 0; c < 3; ++c) p[c] = Mix(p[c], textRgb[c], *cover);
    }
  }
}

}  // namespace quorlen1
