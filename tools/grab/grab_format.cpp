/*
 * Turns a snapshot into UTF-8 text or a tab-separated table. The writers let LayoutCells walk the
 * screen and append as each cell arrives, ending a text line at the last column. FoldedScreenText
 * first asks FoldedRows which tile rows are merely the lower halves of the row above and leaves
 * those out.
 */
#include "tools/grab/grab_format.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "screen/screen_word.h"
#include "view/layout.h"

namespace quorlen1::grab {

std::string Utf8(char16_t unit) {
  unsigned u = unit;
  // Half of a surrogate pair is no character by itself and has no valid UTF-8 form, so it becomes
  // U+FFFD.
  if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

std::string HexColor(ColorRef color) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
  return buf;
}

std::string ScreenText(const ScreenSnapshot& snap) {
  std::string text;
  LayoutCells(snap, [&](const ScreenCell& cell) {
    text += Utf8(cell.glyph.codePoint);
    if (cell.col == snap.cols - 1) text += '\n';
  });
  return text;
}

std::vector<bool> FoldedRows(const ScreenSnapshot& snap) {
  const auto cols = static_cast<std::size_t>(std::max(0, snap.cols));
  const auto rows = static_cast<std::size_t>(std::max(0, snap.rows));
  std::vector<bool> folded(rows, false);
  // With fewer words than cols * rows nothing is folded, which keeps the indexing below in range.
  if (snap.tileMode != kTileMode16 || snap.words.size() < cols * rows) return folded;
  for (std::size_t r = 1; r < rows; ++r) {
    // A folded row holds only lower halves and cannot be the upper row of the next: four such rows
    // pair as 0-1 and 2-3.
    if (folded[r - 1]) continue;
    bool lowerOfAbove = cols > 0;
    for (std::size_t c = 0; c < cols && lowerOfAbove; ++c) {
      const std::uint16_t up = snap.words[(r - 1) * cols + c];
      const std::uint16_t low = snap.words[r * cols + c];
      // One cell that does not continue the character above keeps the whole row as a line of its
      // own.
      lowerOfAbove = IsLowerHalf(low) && !IsLowerHalf(up) && CharCode(low) == CharCode(up);
    }
    folded[r] = lowerOfAbove;
  }
  return folded;
}

std::string FoldedScreenText(const ScreenSnapshot& snap) {
  if (snap.cols <= 0 || snap.rows <= 0) return ScreenText(snap);
  const std::vector<bool> folded = FoldedRows(snap);
  std::string text;
  LayoutCells(snap, [&](const ScreenCell& cell) {
    // Leaves out the row's newline too, so the pair prints as one line.
    if (folded[static_cast<std::size_t>(cell.row)]) return;
    text += Utf8(cell.glyph.codePoint);
    if (cell.col == snap.cols - 1) text += '\n';
  });
  return text;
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

}  // namespace quorlen1::grab
