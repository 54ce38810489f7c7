// The laid-out cells as a table (--cells), and the colour spelling every
// document shares.
#pragma once
#include <ostream>
#include <string>

#include "screen/color.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// "#RRGGBB".
std::string HexColor(ColorRef color);

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);
std::string CellsText(const ScreenSnapshot& snap);

}  // namespace quorlen1
