// What quorlen1-grab writes: the screen as text and the laid-out cells as a table
// (the judge of a capture and its reasons are the core's: capture/judge.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "capture/judge.h"
#include "screen/color.h"
#include "screen/snapshot.h"

namespace quorlen1::grab {

// One UTF-16 code unit as UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf8(char16_t unit);

// "#RRGGBB".
std::string HexColor(ColorRef color);

// One line per tile row, each cell's glyph code point exactly as selection gives
// it (private-use code points included), each line ended by '\n'. Empty when the
// snapshot has no rows or columns.
std::string ScreenText(const ScreenSnapshot& snap);

// The same, one line per text line: in 16x16 tiles a board draws a character as
// its upper half in one tile row and its lower half in the next, so a row is left
// out when every cell of it is the lower half of the same character code as the
// upper-half cell above it (in a row that was not itself left out). Any other
// row, and every row in 16x32 tiles, is kept.
std::string FoldedScreenText(const ScreenSnapshot& snap);
// Which tile rows that folding leaves out (all false outside 16x16 tiles).
std::vector<bool> FoldedRows(const ScreenSnapshot& snap);

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);
std::string CellsText(const ScreenSnapshot& snap);

}  // namespace quorlen1::grab
