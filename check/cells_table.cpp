/*
 * Writes each laid-out cell of a screen as one tab-separated row under a fixed header, with
 * CellsText collecting the same output in a string. The row's fields must keep the order of the
 * header's names, since nothing but position ties them together.
 */
#include "check/cells_table.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "view/layout.h"

namespace quorlen1 {

std::string HexColor(ColorRef color) {
  // Seven characters and the closing null fill it exactly: red 255, green 128, blue 0 gives
  // "#FF8000".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
  return buf;
}

std::string CellsText(const ScreenSnapshot& snap) {
  std::ostringstream out;
  WriteCells(snap, out);
  return out.str();
}

void WriteCells(const ScreenSnapshot& snap, std::ostream& out) {
  out << "index\trow\tcol\tkind\tcodePoint\tbkColor\ttextColor\tlowerHalf\tx\tyText\tleft\ttop"
         "\tright\tbottom\n";
  LayoutCells(snap, [&](const ScreenCell& c) {
    char cp[8];
    std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(c.glyph.codePoint));
    out << c.index << '\t' << c.row << '\t' << c.col << '\t'
        << (c.glyph.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary") << '\t' << cp
        << '\t' << HexColor(c.glyph.bkColor) << '\t' << HexColor(c.glyph.textColor) << '\t'
        << (c.glyph.lowerHalf ? 1 : 0) << '\t' << c.x << '\t' << c.yText << '\t'
        << c.clipRect.left << '\t' << c.clipRect.top << '\t' << c.clipRect.right << '\t'
        << c.clipRect.bottom << '\n';
  });
}

}  // namespace quorlen1
