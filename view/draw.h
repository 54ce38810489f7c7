// Drawing a snapshot onto a text surface. The surface is the narrow seam between
// the portable painting and a window system: GDI on Windows, a FreeType raster on
// POSIX, a recording fake in tests.
#pragma once
#include "screen/color.h"
#include "screen/snapshot.h"
#include "view/layout.h"

namespace quorlen1 {

class TextSurface {
 public:
  virtual ~TextSurface() = default;
  // Colour of the character-cell background for the following text output.
  virtual void SetBkColor(ColorRef color) = 0;
  // Colour of the glyph for the following text output.
  virtual void SetTextColor(ColorRef color) = 0;
  // One code unit with the top-left of its character cell at (x, y), in the
  // selected font, advancing by the font's own width (no spacing array). The
  // character cell is filled with the background colour (opaque) and all of it,
  // glyph and background, is clipped to clip. Nothing outside clip changes.
  virtual void TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                              char16_t codeUnit) = 0;
};

// Per cell, in layout order: background colour, text colour (both set every
// time, also when unchanged), then one clipped opaque text-out. Nothing is filled
// first. Draws nothing when rows or cols is 0.
void DrawScreen(const ScreenSnapshot& snap, TextSurface& surface);

}  // namespace quorlen1
