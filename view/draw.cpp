/*
 * Turns the layout's cells into surface calls, setting both colours first because the text-out
 * paints with them.
 */
#include "view/draw.h"

namespace quorlen1 {

void DrawScreen(const ScreenSnapshot& snap, TextSurface& surface) {
  LayoutCells(snap, [&surface](const ScreenCell& cell) {
    surface.SetBkColor(cell.glyph.bkColor);
    surface.SetTextColor(cell.glyph.textColor);
    surface.TextOutClipped(cell.x, cell.yText, cell.clipRect, cell.glyph.codePoint);
  });
}

}  // namespace quorlen1
