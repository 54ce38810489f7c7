// The screen as text, written once for every front end: its lines (one per tile
// row, or folded as a board draws a character in 16x16 tiles: its upper half in
// one tile row and its lower half in the next), each cell's glyph and colours,
// in the device font's own code points or the nearest standard characters, and
// the one UTF-8 codec every text output goes through.
#pragma once
#include <string>
#include <vector>

#include "screen/glyph.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// What a cell's glyph is written as.
enum class Glyphs : std::uint8_t {
  Font,     // the device font's code point (its private-use glyphs included)
  Nearest,  // the nearest standard character, one column wide (NearestGlyph)
};

// One line of the rendition.
struct TextLine {
  std::vector<int> tileRows;         // the tile rows it shows: one, or a folded pair
  std::vector<GlyphChoice> cells;    // the glyphs of its first tile row, left to right
};

// Which tile rows folding leaves out: a row is left out when every cell of it is
// the lower half of the same character code as the upper-half cell above it (in
// a row that was not itself left out), in a tile kind that folds its halves
// (screen_kinds.h: 16x16). Any other row, and every row of any other tile mode,
// is kept. All false when the words do not fill the screen.
std::vector<bool> FoldedRows(const ScreenSnapshot& snap);

// The lines: one per tile row with tiles, else folded. None when the snapshot has
// no rows or columns, or its words do not fill them.
std::vector<TextLine> TextLines(const ScreenSnapshot& snap, bool tiles);

// The standard character shown for a code point of the device font: itself
// unless it is one of the font's private-use glyphs (U+F000..U+F0FF), which take
// a character of one column from the box-drawing, block, arrow and symbol ranges.
char16_t NearestGlyph(char16_t codePoint);
char32_t Shown(char32_t codePoint, Glyphs glyphs);

// UTF-8 of one code point (a surrogate becomes U+FFFD), and of a whole string.
std::string EncodeUtf8(char32_t codePoint);
// Code points of UTF-8 text; a malformed sequence becomes one U+FFFD per byte.
std::u32string DecodeUtf8(const std::string& utf8);

// A line's text in UTF-8, without its '\n'.
std::string LineText(const TextLine& line, Glyphs glyphs);

// Every line, each ended by '\n'.
std::string RenditionText(const ScreenSnapshot& snap, bool tiles, Glyphs glyphs);

}  // namespace quorlen1
