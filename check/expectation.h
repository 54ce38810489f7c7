// Checking a captured screen against what a test expects: an expectation file
// (a golden) holds the screen as --text (or --tiles) prints it, optionally with
// settings, masks and colour rules, and a readable difference when they disagree.
//
// The file, in sections; each section line starts with '§' (U+00A7, which the
// device font has no glyph for, so no screen line can start with it):
//     § expect            optional, and then the first line: settings, one a line,
//     rows: text|tiles      "key: value" ('#' starts a comment)
//     wildcard: CHAR
//     § screen            the screen lines follow (needed only after § expect)
//     ...one line per line of the rendition...
//     § mask ROWS COLS    any character matches in this region (as many as needed)
//     § colours           colour rules follow, one a line (§ colors is the same)
//     ROWS COLS TEXT [on] BACKGROUND   [# comment]
// Without § expect the screen lines start at the first line. A file whose
// screen section is missing (one that starts with § colours or § mask, or a
// § expect block followed by no § screen) checks no text at all.
// A wildcard character matches any cell; blanks at the end of a line, and blank
// lines after the last one, are not significant. A special glyph may be written
// as the device font's code point or, where only one glyph looks like it, as the
// standard character --glyphs=nearest shows for it.
// Rows are tile rows everywhere, counted from 0 as --cells and --json count them
// (a text line of a 16x16 screen holds two of them); COLS are columns. ROWS and
// COLS are N, N-M or *; TEXT and BACKGROUND #RRGGBB or * for either. Every cell of
// a colour rule's region must have those colours.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screen/color.h"
#include "screen/snapshot.h"
#include "view/text_rendition.h"  // the codec and the lines compared

namespace quorlen1 {

// Matches any cell unless another is chosen: a shade no screen holds.
constexpr char16_t kDefaultWildcard = u'\u2591';  // ░
// Starts the colour block: its first character is never on a screen.
constexpr char kColorMarker[] = "\xC2\xA7 colours";  // "§ colours"
// Starts every section line.
constexpr char kSectionMark[] = "\xC2\xA7";  // "§"

// The largest expectation file read. The most one can need is the screen of the
// largest board, 255 lines of 255 characters of up to 4 UTF-8 bytes each, each
// line ended by "\r\n"; the colour block's first line; and a rule for every one
// of its 255 x 255 cells, none longer than "254-254 254-254 #RRGGBB on #RRGGBB\r\n"
// (36 bytes):
//   255 * (255 * 4 + 2) + (10 + 2) + 255 * 255 * 36
//     = 260,610 + 12 + 2,340,900 = 2,601,522 bytes,
// rounded up to 4 MiB for comments, settings, masks and spacing. A file past it
// describes no screen: it is refused before it is parsed, without reading it
// further.
constexpr std::size_t kScreenNeeds = 255 * (255 * 4 + 2);
constexpr std::size_t kColorsNeed = (sizeof kColorMarker - 1 + 2) + 255 * 255 * 36;
constexpr std::size_t kMaxExpectationBytes = 4 * 1024 * 1024;
// Within that size a file could still hold millions of empty lines or rules,
// each dearer in memory than its bytes: no screen has more than 255 tile rows,
// and no check needs more masks and colour rules than the biggest screen has
// cells, so a file with more is refused as it is read.
constexpr std::size_t kMaxExpectedLines = 255;
constexpr std::size_t kMaxExpectedRules = 255 * 255;
static_assert(kScreenNeeds + kColorsNeed == 2601522 && kMaxExpectationBytes > kScreenNeeds + kColorsNeed);
// Nor is any one line longer than the longest a screen shows: 255 characters
// (blanks at its end aside) of up to 4 UTF-8 bytes, and a '\r'. A rule
// ("254-254 254-254 #RRGGBB on #RRGGBB", 34 bytes), a mask or a setting is far
// shorter, and leaves its comment the rest. A longer line is refused as it is
// met, before anything of it is read, so that no line's cost grows with it.
constexpr std::size_t kMaxScreenColumns = 255;
constexpr std::size_t kMaxLineBytes = kMaxScreenColumns * 4 + 1;
// What a difference lists: the first lines that differ and the first rules
// that do not hold, each of them whole; of the rest only how many. A file of
// the largest screen that matches none of it gives a difference a person can
// read and a document a script can hold.
constexpr int kListedLines = 16;
constexpr int kListedRules = 64;

// A region of tile rows and columns; hi -1: to the last.
struct Region {
  int rowLo = 0, rowHi = -1;
  int colLo = 0, colHi = -1;
};

struct ColorRule : Region {
  int fileLine = 0;  // where it is written, from 1
  std::string text;  // as written, without its comment
  bool anyText = true, anyBk = true;
  ColorRef textColor = 0, bkColor = 0;
};

struct MaskRule : Region {
  int fileLine = 0;
  std::string text;  // "§ mask ..." as written
};

// How the file's screen lines are read: as --text folds them, or one a tile row.
enum class RowsKind : std::uint8_t { Unset, Text, Tiles };

struct Expectation {
  std::vector<std::u32string> lines;
  std::vector<int> lineNumbers;  // each line's line in the file, from 1
  std::vector<ColorRule> colors;
  std::vector<MaskRule> masks;
  bool checksText = true;             // false: the file has no screen section
  RowsKind rows = RowsKind::Unset;    // § expect's rows:, Unset when it says none
  char32_t wildcard = 0;              // § expect's wildcard:, 0 when it names none
  std::vector<std::string> notes;     // what the reader should know (a BOM ignored)
  // Where the screen lines are in the file's bytes (after a BOM), for an update
  // that rewrites them and keeps the rest: [screenBegin, screenEnd).
  std::size_t screenBegin = 0, screenEnd = 0;
  bool bom = false;   // the file started with a UTF-8 byte-order mark
  bool crlf = false;  // its first line ended "\r\n"
};

// False, with *why naming the line, when the file cannot be read as an
// expectation (a colour rule, a mask, a section or a setting it cannot read,
// a tab in a screen line).
bool ParseExpectation(const std::string& utf8, Expectation* out, std::string* why);

struct CompareOptions {
  char32_t wildcard = kDefaultWildcard;  // unless the file names its own
  bool tiles = false;       // the rendition is --tiles, unless the file says how it is read
  bool showColors = false;  // name the colours of each differing cell
  std::string fileName;     // as the difference names it
  // Asked between lines and between rows of a rule (a file of the most rules
  // over the largest screen is billions of cells): true ends the comparison
  // where it is, cut. Empty: never.
  std::function<bool()> stop;
};

// One cell that differs: where it is and what each side holds (0: nothing there,
// past the end of the line or of the screen).
struct CellDifference {
  int row = -1;   // tile row, -1 when the file's line is not on the screen
  int line = 0;   // the text line of --text it is on
  int col = 0;
  int fileLine = 0;  // 0 when the file leaves the line out
  char32_t expected = 0, captured = 0;
  ColorRef textColor = 0, bkColor = 0;  // the captured cell's, when on the screen
};

// One colour rule that does not hold.
struct RuleDifference {
  int fileLine = 0;
  std::string rule;
  bool outside = false;      // its region is not on the screen
  int characters = 0;        // how many characters differ (a 16x16 character's two tile rows count once)
  int row = 0, line = 0, col = 0;  // the first of them
  ColorRef textColor = 0, bkColor = 0;
};

struct Comparison {
  bool tiles = false;  // how the file's lines were read
  bool tilesGuessed = false;  // read as tile rows because the file has one line per tile row
  char32_t wildcard = kDefaultWildcard;
  // The differing cells of the first kListedLines lines that differ, and the
  // first kListedRules rules that do not hold; then how many more there are.
  std::vector<CellDifference> cells;
  std::vector<RuleDifference> rules;
  int linesNotListed = 0, cellsNotListed = 0, rulesNotListed = 0;
  bool cut = false;  // options.stop ended it: what it found so far, and no more
  bool holds() const { return cells.empty() && rules.empty() && !cut; }
};

// The screen against the expectation, cell by cell and rule by rule.
Comparison Compare(const ScreenSnapshot& snap, const Expectation& expected,
                   const CompareOptions& options);

// Empty when the screen matches; else the difference, lines ended by '\n': for
// each differing line listed the expected and the captured text (control
// characters shown as their pictures, one column each), the differing columns
// marked below them, the code points of cells whose glyphs look alike, then
// each colour rule listed that does not hold, and how many more of each there
// are; a comparison cut short says so last.
std::string Difference(const ScreenSnapshot& snap, const Expectation& expected,
                       const CompareOptions& options);
std::string DifferenceText(const ScreenSnapshot& snap, const Expectation& expected,
                           const CompareOptions& options, const Comparison& comparison);

// The code points as a difference prints them: special glyphs as their nearest
// standard characters, a control character as its picture (U+2400..), one
// column each, so that marks below a line stay under their columns.
std::string PrintedText(const std::u32string& codePoints);
// Each tile row's text line in --text of snap (a folded pair shares one).
std::vector<int> TextLineOfRows(const ScreenSnapshot& snap);
// Column numbers as a difference names them, runs joined: "3, 7-9".
std::string Columns(const std::vector<int>& cols);

// Whether one line of the rendition holds text (code points of the font, or the
// standard characters shown for special glyphs). Empty text is always found.
bool ScreenContains(const ScreenSnapshot& snap, bool tiles, const std::string& utf8);

// Whether a standard character stands for more than one glyph the device draws
// (a space, and a blank quadrant; a half block, and a bar), so that it cannot be
// written for either of them in a file.
bool LooksLikeSeveral(char32_t shown);
// The code point a golden file holds for a glyph: the standard character shown
// for it where only this glyph looks like that, else the font's own code point.
char32_t WrittenGlyph(char32_t codePoint);
// "U+F080 (device glyph 80, like SPACE)", "U+2584 LOWER HALF BLOCK", "U+0041".
std::string CodePointName(char32_t codePoint);

// The file an --update writes: the captured screen in place of the screen lines
// of old (the file's bytes, null for a new file), every other line kept as it
// is, a line that still matches kept byte for byte, a wildcard kept where it was.
// A new file is written as options say (tiles: with a § expect block that says
// so), each special glyph as WrittenGlyph gives it. *summary: what changed, one
// line without '\n'.
std::string UpdatedExpectation(const ScreenSnapshot& snap, const std::string* oldBytes,
                               const Expectation* old, const CompareOptions& options,
                               std::string* summary);

// What an update did with its file.
enum class UpdateOutcome : std::uint8_t {
  Written,    // bytes is the file to write, and it holds for the screen
  Unchanged,  // the file holds the screen already: it is left as it is
  Failed,     // no file holds the screen with what the old one keeps (a colour
              // rule that does not hold, ...): it is left as it is
};

struct ExpectationUpdate {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  std::string bytes;    // the file as the update made it (Written: to be written)
  std::string summary;  // what it did, one line without '\n', naming the file
  // The file as made, checked against the screen as a later check reads it:
  // what does not hold, when it Failed.
  Comparison check;
  std::string difference;
};

// UpdatedExpectation, and then the file it makes read back and compared with
// the screen as a check with these options will: an update that cannot make a
// file that holds (what the old file keeps as written fails, or the comparison
// was stopped) says so, and nothing is to be written.
ExpectationUpdate UpdateExpectation(const ScreenSnapshot& snap, const std::string* oldBytes,
                                    const Expectation* old, const CompareOptions& options);

}  // namespace quorlen1
