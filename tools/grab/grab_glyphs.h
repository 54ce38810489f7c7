// The device font's special glyphs (the private-use ones, pair glyphs among them)
// as standard characters a terminal font has, so a line of the screen printed on a
// terminal keeps one column per cell.
#pragma once

namespace quorlen1::grab {

// The standard character shown for a code point of the device font: itself
// unless it is one of the font's private-use glyphs (U+F000..U+F0FF), which take a
// character of one column from the box-drawing, block, arrow and symbol ranges.
char16_t NearestGlyph(char16_t codePoint);

}  // namespace quorlen1::grab
