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
#include "view/text_rendition.h"  // the text outputs

namespace quorlen1::grab {

// "#RRGGBB".
std::string HexColor(ColorRef color);

// Tab-separated, a header line and then one line per cell in layout order:
// index row col kind codePoint bkColor textColor lowerHalf x yText left top right
// bottom; kind is Ordinary or PairGlyph, codePoint U+XXXX, colours #RRGGBB.
void WriteCells(const ScreenSnapshot& snap, std::ostream& out);
std::string CellsText(const ScreenSnapshot& snap);

}  // namespace quorlen1::grab
