// Checking a captured screen against what a test expects: an expectation file
// written as --text (or --tiles) prints the screen, optionally followed by a
// colour block, and a readable difference when they disagree.
//
// The file: one line per line of the rendition. A wildcard character matches any
// cell; blanks at the end of a line, and blank lines after the last one, are not
// significant. A special glyph may be written as the device font's code point or
// as the standard character --glyphs=nearest shows for it. Then, optionally, the
// line kMarker and colour rules, one a line:
//     ROWS COLS TEXT [on] BACKGROUND
// ROWS and COLS are N, N-M or * (rows are the lines of the rendition, counted
// from 0 as --cells counts; a folded line holds both of its tile rows), TEXT and
// BACKGROUND #RRGGBB or * for either. Every cell in the region must have those
// colours. Blank lines and lines starting with '#' are comments.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "screen/color.h"
#include "screen/snapshot.h"
#include "view/text_rendition.h"  // the codec and the lines compared

namespace quorlen1::grab {

// Matches any cell unless another is chosen: a shade no screen holds.
constexpr char16_t kDefaultWildcard = u'\u2591';  // ░
// Starts the colour block: its first character is never on a screen.
constexpr char kColorMarker[] = "\xC2\xA7 colours";  // "§ colours"

// The largest expectation file read. The most one can need is the screen of the
// largest board, 255 lines of 255 characters of up to 4 UTF-8 bytes each, each
// line ended by "\r\n"; the colour block's first line; and a rule for every one
// of its 255 x 255 cells, none longer than "254-254 254-254 #RRGGBB on #RRGGBB\r\n"
// (36 bytes):
//   255 * (255 * 4 + 2) + (10 + 2) + 255 * 255 * 36
//     = 260,610 + 12 + 2,340,900 = 2,601,522 bytes,
// rounded up to 4 MiB for comments and spacing. A file past it describes no
// screen: it is refused before it is parsed, without reading it further.
constexpr std::size_t kScreenNeeds = 255 * (255 * 4 + 2);
constexpr std::size_t kColorsNeed = (sizeof kColorMarker - 1 + 2) + 255 * 255 * 36;
constexpr std::size_t kMaxExpectationBytes = 4 * 1024 * 1024;
static_assert(kScreenNeeds + kColorsNeed == 2601522 && kMaxExpectationBytes > kScreenNeeds + kColorsNeed);

struct ColorRule {
  int fileLine = 0;  // where it is written, from 1
  std::string text;  // as written
  int rowLo = 0, rowHi = -1;  // -1: to the last
  int colLo = 0, colHi = -1;
  bool anyText = true, anyBk = true;
  ColorRef textColor = 0, bkColor = 0;
};

struct Expectation {
  std::vector<std::u32string> lines;
  std::vector<int> lineNumbers;  // each line's line in the file, from 1
  std::vector<ColorRule> colors;
};

// False, with *why naming the line, when a colour rule cannot be read.
bool ParseExpectation(const std::string& utf8, Expectation* out, std::string* why);

struct CompareOptions {
  char32_t wildcard = kDefaultWildcard;
  bool tiles = false;       // the rendition is --tiles, one line per tile row
  bool showColors = false;  // name the colours of each differing cell
  std::string fileName;     // as the difference names it
};

// Empty when the screen matches; else the difference, lines ended by '\n': for
// each differing line the expected and the captured text, the differing columns
// marked below them, then each colour rule that does not hold.
std::string Difference(const ScreenSnapshot& snap, const Expectation& expected,
                       const CompareOptions& options);

// Whether one line of the rendition holds text (code points of the font, or the
// standard characters shown for special glyphs). Empty text is always found.
bool ScreenContains(const ScreenSnapshot& snap, bool tiles, const std::string& utf8);

}  // namespace quorlen1::grab
