// quorlen1-grab's screen checks and terminal rendition without a board: an
// expectation against a small screen, the difference a test suite reads, the
// nearest standard characters of the special glyphs, and the colour sequences.
#include <gtest/gtest.h>

#include <clocale>
#include <wchar.h>
#include <nlohmann/json.hpp>
#include <iterator>
#include <sstream>

#include "check/cells_table.h"
#include "check/check_report.h"
#include "check/expectation.h"
#include "check/json_document.h"
#include "screen/glyph.h"
#include "tools/grab/grab_color.h"
#include "view/layout.h"
#include "view/text_rendition.h"

namespace quorlen1::grab {
namespace {

// Builds small and very large screens in memory and checks what the expectation parser, the
// comparison, the updater, the terminal text and the JSON writer make of them. Word packs code,
// colour pair and half into a tile word, and Fixture lays out the 4 x 4 screen that several tests
// share. Expectation text goes through ParseExpectation before Difference, Compare or an update
// sees it, and an updated file is parsed again and compared with the same screen. The JSON tests
// get the expected bytes by a second route, the cells table or a library tree.
std::uint16_t Word(unsigned code, unsigned pair, bool lower) {
  return static_cast<std::uint16_t>((pair << 11) | ((code & 1u) << 10) | (code & 0xFEu) | (lower ? 1u : 0u));
}

// 16x16 tiles, 4 x 4: "OK 7" white on blue, then a bar (private use), the pair
// glyph of codes 0/1 (green text, from its own set), 'x' and a blank in grey on
// black; each text line drawn as an upper and a lower tile row.
ScreenSnapshot Fixture() {
  ScreenSnapshot s;
  s.cols = 4;
  s.rows = 4;
  s.displayType = kDisplayTypeVga;
  s.tileMode = kTileMode16;
  // Each byte holds two bits a channel, red on top: 0xA8 is 10 10 10 00, which the cases below
  // name #AAAAAA, and 0x30 is 00 11 00 00, or #00FF00.
  s.colors[0] = 0x00u | (0xA8u << 8) | (0x30u << 16);  // black; text grey; a pair glyph's green
  // The cells of pair 1 take this entry: 0x0C is the background #0000FF and 0xFC the text #FFFFFF,
  // as the cases expect of tile rows 0 and 1.
  s.colors[2] = 0x0Cu | (0xFCu << 8);                   // blue; text white
  // Row by row: the four upper halves fill tile row 0, the four lower halves tile row 1. '7'
  // (0x37) with pair 1 is 0x0C36 above and 0x0C37 below.
  for (bool lower : {false, true}) {
    for (char c : std::string("OK 7")) s.words.push_back(Word(static_cast<unsigned char>(c), 1, lower));
  }
  for (bool lower : {false, true}) {
    // Code 0x16 becomes the words 0x0016 and 0x0017; the last bit is the half drawn and does not
    // make the second one code 0x17.
    for (unsigned c : {0x16u, 0x00u, unsigned{'x'}, unsigned{' '}}) s.words.push_back(Word(c, 0, lower));
  }
  return s;
}

TEST(Difference, NamesEachDifferingLineAndColumnOrNothingOnAMatch) {
  struct Case {
    const char* what;
    std::string file;
    // Empty when the screen matches; otherwise the whole message, compared byte for byte with its
    // row of carets.
    std::string difference;
    // As if --tiles were given. A 'rows:' setting in the file wins over it, as the case with
    // "rows: text" and true shows.
    bool tiles = false;
    bool colors = false;
    // The wildcard of the options. While it stays at the default, a 'wildcard:' setting in the
    // file takes its place.
    char32_t wildcard = kDefaultWildcard;
  };
  const Case cases[] = {
      {"the font's code points", "OK 7\n\uF016\uF001x\n", ""},
      {"the nearest characters", "OK 7\n\u2581\u25C6x\n", ""},
      {"blanks at the ends, blank lines after", "OK 7   \n\u2581\u25C6x \n\n\n", ""},
      {"the wildcard matches any cell", "O\u2591 \u2591\n\u2591\u2591x\n", ""},
      {"a wildcard of one's own", "OK ?\n??x?\n", "", false, false, U'?'},
      {"a '?' is a character otherwise", "OK ?\n\u2581\u25C6x\n",
       "row 0 (text line 0, e.txt line 1), column 3:\n  expected: OK ?\n  captured: OK 7\n               ^\n"},
      {"one character changed", "OK 8\n\u2581\u25C6x\n",
       "row 0 (text line 0, e.txt line 1), column 3:\n  expected: OK 8\n  captured: OK 7\n               ^\n"},
      {"with its colours", "OK 8\n\u2581\u25C6x\n",
       "row 0 (text line 0, e.txt line 1), column 3:\n  expected: OK 8\n  captured: OK 7\n               ^\n"
       "    column 3: '7' #FFFFFF on #0000FF\n",
       false, true},
      {"a missing line must be blank", "OK 7\n",
       "row 2 (text line 1), columns 0-2:\n  expected: \n  captured: \u2581\u25C6x\n            ^^^\n"},
      {"a line below the screen", "OK 7\n\u2581\u25C6x\nmore\n",
       "text line 2 (e.txt line 3): not on the screen, which has 2 text lines\n  expected: more\n"},
      {"a tile row below the screen", "\u00A7 expect\nrows: tiles\n\u00A7 screen\nOK 7\nOK 7\n\u2581\u25C6x\n\u2581\u25C6x\nmore\n",
       "row 4 (e.txt line 8): not on the screen, which has 4 tile rows\n  expected: more\n"},
      {"text past the last column", "OK 7 and\n\u2581\u25C6x\n",
       "row 0 (text line 0, e.txt line 1), columns 4-7:\n  expected: OK 7 and\n  captured: OK 7\n                ^^^^\n"},
      {"two runs of columns", "0K 7\nx\u25C6\u2581\n",
       "row 0 (text line 0, e.txt line 1), column 0:\n  expected: 0K 7\n  captured: OK 7\n            ^\n"
       "row 2 (text line 1, e.txt line 2), columns 0, 2:\n  expected: x\u25C6\u2581\n  captured: \u2581\u25C6x\n"
       "            ^ ^\n"},
      {"every tile row with --tiles", "OK 7\nOK 7\n\u2581\u25C6x\n\u2581\u25C6x\n", "", true},
      {"a file of one line a tile row is read so", "OK 7\nOK 7\n\u2581\u25C6x\n\u2581\u25C6x\n", ""},
      {"a file that says it is tile rows", "\u00A7 expect\nrows: tiles\n\u00A7 screen\nOK 7\nOK 7\n\u2581\u25C6x\n\u2581\u25C6x\n", ""},
      {"a file that says it is text lines", "\u00A7 expect\nrows: text\n\u00A7 screen\nOK 7\n\u2581\u25C6x\n", "", true},
      {"its own wildcard", "\u00A7 expect\nwildcard: ?\n\u00A7 screen\nOK ?\n???\n", ""},
      {"a mask in tile rows", "OK 7\n\u2581\u25C6y\n\u00A7 mask 2-3 2\n", ""},
      {"a mask of another row", "OK 7\n\u2581\u25C6y\n\u00A7 mask 0-1 2\n",
       "row 2 (text line 1, e.txt line 2), column 2:\n  expected: \u2581\u25C6y\n  captured: \u2581\u25C6x\n              ^\n"},
      {"colours only: no screen lines", "\u00A7 colours\n0 * #FFFFFF on #0000FF\n", ""},
      {"a settings block and no screen", "\u00A7 expect\nwildcard: ?\n\u00A7 colours\n0 * #FFFFFF *\n", ""},
      {"a control character is shown as its picture",
       "OK\x01" "7\n\u2581\u25C6x\n",
       "row 0 (text line 0, e.txt line 1), column 2:\n  expected: OK\u24017\n  captured: OK 7\n              ^\n"},
      {"glyphs that look alike name their code points", "OK 7\n\u2581\u25C6x\uF080\n",
       "row 2 (text line 1, e.txt line 2), column 3:\n  expected: \u2581\u25C6x \n  captured: \u2581\u25C6x\n"
       "               ^\n    column 3: expected U+F080 (device glyph 80, like SPACE), captured U+0020 SPACE:"
       " they look alike\n"},
      {"colour rules that hold",
       "OK 7\n\u2581\u25C6x\n\u00A7 colours\n# row 0 is white on blue\n\n0-1 * #FFFFFF on #0000ff  # the title\n"
       "2-3 2-3 #AAAAAA #000000\n* * * *\n",
       ""},
      {"a rule counts characters, not the tile rows of each",
       "OK 7\n\u2581\u25C6x\n\u00A7 colours\n2-3 0-1 #AAAAAA *\n",
       "e.txt line 4 (2-3 0-1 #AAAAAA *): 1 character differs, first row 2 (text line 1), column 1 is #00FF00 on #000000\n"},
      {"a rule's rows are tile rows", "OK 7\n\u2581\u25C6x\n\u00A7 colours\n1 0-1 #AAAAAA *\n",
       "e.txt line 4 (1 0-1 #AAAAAA *): 2 characters differ, first row 1 (text line 0), column 0 is #FFFFFF on #0000FF\n"},
      {"a rule outside the screen", "OK 7\n\u2581\u25C6x\n\u00A7 colors\n4 2-4 * *\n",
       "e.txt line 4 (4 2-4 * *): outside the screen of 4 rows and 4 columns\n"},
  };
  const ScreenSnapshot snap = Fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expectation e;
    std::string why;
    // A file refused here would say nothing of the comparison, so the test ends instead of going
    // on with a half-filled Expectation.
    ASSERT_TRUE(ParseExpectation(c.file, &e, &why)) << c.what << ": " << why;
    CompareOptions o;
    o.wildcard = c.wildcard;
    o.tiles = c.tiles;
    o.showColors = c.colors;
    // A name for the messages only; the text compared is the one parsed from the case.
    o.fileName = "e.txt";
    EXPECT_EQ(Difference(snap, e, o), c.difference);
  }
}

TEST(ParseExpectation, RefusesWhatItCannotReadNamingTheLineAndWhy) {
  struct Case {
    std::string file;
    std::string why;
  };
  // Two limits are tried apart. 256 letters break the character limit while far below the byte
  // limit. The comment, mask and setting lines are 1022 bytes, one more than 255 * 4 + 1 = 1021:
  // "0 * * * # " is 10 bytes plus 1012, and the mask line starts with 12 bytes, its section sign
  // being two in UTF-8, plus 1010.
  const Case cases[] = {
      {"x\n\u00A7 colours\n0 *\n", "line 3: colour rule '0 *': a colour rule is ROWS COLS TEXT [on] BACKGROUND, four words (five with 'on'); '0 *' has 2"},
      {"x\n\u00A7 colours\n0 * #FFFFFF\n", "line 3: colour rule '0 * #FFFFFF': a colour rule is ROWS COLS TEXT [on] BACKGROUND, four words (five with 'on'); '0 * #FFFFFF' has 3"},
      {"x\n\u00A7 colours\n0 * white blue\n", "line 3: colour rule '0 * white blue': the text colour 'white' is not #RRGGBB or *"},
      {"x\n\u00A7 colours\n0 * #FFFFFF #00000\n", "line 3: colour rule '0 * #FFFFFF #00000': the background '#00000' is not #RRGGBB or *"},
      {"x\n\u00A7 colours\n0 * #FFFFF #000000\n", "line 3: colour rule '0 * #FFFFF #000000': the text colour '#FFFFF' is not #RRGGBB or *"},
      {"x\n\u00A7 colours\n0 * #FFFFFG *\n", "line 3: colour rule '0 * #FFFFFG *': the text colour '#FFFFFG' is not #RRGGBB or *"},
      {"x\n\u00A7 colours\n0 * * #12345Z\n", "line 3: colour rule '0 * * #12345Z': the background '#12345Z' is not #RRGGBB or *"},
      {"x\n\u00A7 colours\n3-1 * * *\n", "line 3: colour rule '3-1 * * *': ROWS '3-1' is not N, N-M (N up to M) or *"},
      {"x\n\u00A7 colours\n-1 * * *\n", "line 3: colour rule '-1 * * *': ROWS '-1' is not N, N-M (N up to M) or *"},
      {"x\n\u00A7 colours\n0 -1 * *\n", "line 3: colour rule '0 -1 * *': COLS '-1' is not N, N-M (N up to M) or *"},
      {"x\n\u00A7 colours\n0 * * under *\n", "line 3: colour rule '0 * * under *': the word between the colours is 'on' or nothing, not 'under'"},
      {"x\n\u00A7 colour\n", "line 2: unknown section '\u00A7 colour' (the sections: \u00A7 expect, \u00A7 screen, \u00A7 mask ROWS COLS, \u00A7 colours)"},
      {"x\n\u00A7colours\n", "line 2: '\u00A7colours' is no section: a section line is '\u00A7 NAME' (the sections: \u00A7 expect, \u00A7 screen, \u00A7 mask ROWS COLS, \u00A7 colours); no screen line starts with \u00A7"},
      {"\u00A7 colours here\n", "line 1: \u00A7 colours takes nothing after it; its rules follow, one a line"},
      {"x\n\u00A7 expect\n", "line 2: \u00A7 expect comes first in the file, before the screen"},
      {"\u00A7 expect\nwildcard:  \n", "line 2: a blank cannot be the wildcard: every blank of the screen lines would match any cell"},
      {"\u00A7 expect\nwildcard: ab\n", "line 2: wildcard: takes one printable character, not 'ab'"},
      {"\u00A7 expect\nrows: folded\n", "line 2: rows: takes text (the lines as --text folds them) or tiles (one a tile row), not 'folded'"},
      {"\u00A7 expect\ncolour: on\n", "line 2: unknown setting 'colour' (the settings: rows: text|tiles, wildcard: CHAR)"},
      {"OK\n\u00A7 screen\nOK\n", "line 2: a second screen section; the screen is written once"},
      {"ab\tc\n", "line 1: a tab, at column 2: a screen holds no tabs; write the blanks it stands for (or the wildcard)"},
      {"x\n\u00A7 mask 1\n", "line 2: \u00A7 mask takes ROWS COLS (tile rows and columns, each N, N-M (N up to M) or *), not '\u00A7 mask 1'"},
      {"x\n\u00A7 mask * *\n0 * * *\n", "line 3: '0 * * *' after the screen belongs to no section (a colour rule goes after \u00A7 colours)"},
      {"x\n\u00A7 colours\n\u00A7 colors\n", "line 3: a second colour block; the first starts at line 2"},
      // No line is longer than the longest screen line: 255 characters of 4 bytes and a '\r'.
      {std::string(256, 'A') + "\n", "line 1: 256 characters, more than any screen line has (255 at most)"},
      {"x\n" + std::string(4 * 1024 * 1024 - 16, 'A'),
       "line 2: 4194288 bytes long, longer than any line of an expectation file can be (1021 at most: a screen line of 255 characters of up to 4 bytes)"},
      {"x\n\u00A7 colours\n0 * * * # " + std::string(1012, 'c') + "\n",
       "line 3: 1022 bytes long, longer than any line of an expectation file can be (1021 at most: a screen line of 255 characters of up to 4 bytes)"},
      {"x\n\u00A7 mask 0 0 " + std::string(1010, '#') + "\n",
       "line 2: 1022 bytes long, longer than any line of an expectation file can be (1021 at most: a screen line of 255 characters of up to 4 bytes)"},
      {"\u00A7 expect\nwildcard: " + std::string(1012, 'w') + "\n",
       "line 2: 1022 bytes long, longer than any line of an expectation file can be (1021 at most: a screen line of 255 characters of up to 4 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Expectation e;
    std::string why;
    EXPECT_FALSE(ParseExpectation(c.file, &e, &why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(ParseExpectation, ReadsSectionsSettingsAndWhatItIgnores) {
  // One Expectation takes every parse of this test, so each call has to replace what the one
  // before left: after the second the lines are A and B, with no OK ahead of them.
  Expectation e;
  std::string why;
  // A byte-order mark is ignored, and said; CRLF line ends; blanks after a section's name.
  ASSERT_TRUE(ParseExpectation("\xEF\xBB\xBFOK\r\n\u00A7 colours  \r\n0 * * * # any\r\n", &e, &why)) << why;
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"OK"}));
  EXPECT_EQ(e.notes, (std::vector<std::string>{"it starts with a UTF-8 byte-order mark, which is ignored"}));
  ASSERT_EQ(e.colors.size(), 1u);
  // The comment and the blank before it are cut off, so a message quotes the rule alone.
  EXPECT_EQ(e.colors[0].text, "0 * * *");
  EXPECT_TRUE(e.crlf && e.bom && e.checksText);
  ASSERT_TRUE(ParseExpectation("\u00A7 expect\n# a comment\nrows: tiles\nwildcard: ?\n\u00A7 screen\nA\nB\n\u00A7 mask 3 1-2\n", &e, &why)) << why;
  EXPECT_EQ(e.rows, RowsKind::Tiles);
  EXPECT_EQ(e.wildcard, U'?');
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"A", U"B"}));
  EXPECT_EQ(e.lineNumbers, (std::vector<int>{6, 7}));
  ASSERT_EQ(e.masks.size(), 1u);
  // Ranges include both ends and a single number is a range of one: '3 1-2' is rows 3 to 3 and
  // columns 1 to 2.
  EXPECT_EQ((std::vector<int>{e.masks[0].rowLo, e.masks[0].rowHi, e.masks[0].colLo, e.masks[0].colHi}),
            (std::vector<int>{3, 3, 1, 2}));
  ASSERT_TRUE(ParseExpectation("\u00A7 mask * *\n", &e, &why)) << why;
  EXPECT_FALSE(e.checksText) << "no screen section";
  ASSERT_TRUE(ParseExpectation("", &e, &why)) << why;
  EXPECT_TRUE(e.checksText) << "an empty file is a blank screen";
  // The longest lines there can be: 255 four-byte characters ended by "\r\n";
  // 255 characters and blanks after them.
  std::string widest;
  // Four bytes each, so 255 of them make 1020 and the '\r' brings the line to 1021, the longest
  // accepted. The second line has 258 characters and passes too, because the blanks at its end do
  // not count towards the 255.
  for (int i = 0; i < 255; ++i) widest += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(ParseExpectation(widest + "\r\n" + std::string(255, 'A') + "   \n", &e, &why)) << why;
  EXPECT_EQ(e.lines.size(), 2u);
  EXPECT_EQ(e.lines[0].size(), 255u);
}

// The largest screen, 255 x 255 blanks, in 16x32 tiles (one text line a tile row).
ScreenSnapshot Largest() {
  ScreenSnapshot s;
  s.cols = 255;
  s.rows = 255;
  s.displayType = kDisplayTypeVga;
  s.tileMode = kTileMode32;
  // No word has the lower half set, as in this mode one tile row draws the whole character.
  s.words.assign(255 * 255, Word(' ', 0, false));
  return s;
}

// A file that matches nothing of the largest screen: the difference lists the
// first lines and rules whole and counts the rest, and a stop ends it cut.
TEST(Difference, ListsWhatABoundAllowsAndCountsTheRest) {
  const ScreenSnapshot snap = Largest();
  std::string file;
  // Each Q meets a blank, so all 65025 cells differ, and none of the 100 colour rules holds; both
  // lists run past their bounds.
  for (int i = 0; i < 255; ++i) file += std::string(255, 'Q') + "\n";
  file += "\u00A7 colours\n";
  for (int i = 0; i < 100; ++i) file += std::to_string(i) + " * #123456 *\n";
  Expectation e;
  std::string why;
  ASSERT_TRUE(ParseExpectation(file, &e, &why)) << why;
  CompareOptions o;
  o.fileName = "e.txt";
  const Comparison all = Compare(snap, e, o);
  // Lines are listed whole or only counted: 16 lines give 4080 cells, and the other 239 lines give
  // 239 * 255 = 60945. Together they are again the 65025 cells of the screen.
  EXPECT_EQ(all.cells.size(), static_cast<std::size_t>(kListedLines) * 255u);
  EXPECT_EQ(all.linesNotListed, 255 - kListedLines);
  EXPECT_EQ(all.cellsNotListed, (255 - kListedLines) * 255);
  // 64 rules listed and 36 counted make up the 100 of the file.
  EXPECT_EQ(all.rules.size(), static_cast<std::size_t>(kListedRules));
  EXPECT_EQ(all.rulesNotListed, 100 - kListedRules);
  // A bounded list is not a cut: everything was compared and only the listing is short. The flag
  // is for a comparison that was stopped.
  EXPECT_FALSE(all.cut);
  const std::string text = DifferenceText(snap, e, o, all);
  // Sixteen lines with an expected row and a caret row of 255 characters each, plus 64 short
  // rules, stay well below this; 255 such lines would take more than 130000 bytes.
  EXPECT_LT(text.size(), 40000u);
  const std::string tail = "and 239 more lines differ (60945 cells), not shown\n"
                           "and 36 more colour rules do not hold, not shown\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  CheckResult check;
  check.difference = text;
  check.cells = all.cells;
  check.rules = all.rules;
  check.cellsNotListed = all.cellsNotListed;
  check.rulesNotListed = all.rulesNotListed;
  // The screen counts as not accepted here, which keeps its cells out of the document; the check
  // member is written all the same.
  const nlohmann::json doc = nlohmann::json::parse(ScreenJson(snap, false, "", "", &check))["check"];
  EXPECT_EQ(doc["cells"].size(), all.cells.size());
  EXPECT_EQ(doc["cellsNotListed"], 60945);
  EXPECT_EQ(doc["rulesNotListed"], 36);

  struct Case {
    const char* what;
    int stopAfter;  // how many times stop says "go on" first
    bool inLines;   // it stops among the screen lines, else among the rules
  };
  // 300 lies past the 255 lines and short of the 355 lines and rules together, so the third stop
  // falls among the rules.
  const Case cases[] = {{"at once", 0, true}, {"within the lines", 20, true}, {"within the rules", 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    CompareOptions stopping = o;
    // The first stopAfter calls answer no and the next one yes, so asked ends at stopAfter + 1
    // unless somebody asks again after the yes.
    stopping.stop = [&] { return asked++ >= c.stopAfter; };
    const Comparison cut = Compare(snap, e, stopping);
    EXPECT_TRUE(cut.cut);
    // A comparison that was stopped must not pass, whatever it had found by then.
    EXPECT_FALSE(cut.holds());
    EXPECT_LE(asked, c.stopAfter + 1) << "nothing more was compared once it said stop";
    if (c.inLines) {
      // Listed and counted cells together tell how far the comparison came, independent of the
      // bound on the listing.
      EXPECT_LT(cut.cells.size() + static_cast<std::size_t>(cut.cellsNotListed), 255u * 255u);
      EXPECT_TRUE(cut.rules.empty());
    } else {
      // All lines were through before the stop, so the full number of cells is there and only the
      // rules fall short.
      EXPECT_EQ(cut.cells.size() + static_cast<std::size_t>(cut.cellsNotListed), 255u * 255u);
      EXPECT_LT(cut.rules.size() + static_cast<std::size_t>(cut.rulesNotListed), 100u);
    }
    const std::string said = DifferenceText(snap, e, stopping, cut);
    EXPECT_NE(said.find("compared no further: stopped before the end of e.txt\n"), std::string::npos) << said;
  }
  // Many masks, each over the whole screen, cost one pass: the file matches.
  std::string masked = file.substr(0, file.find("\u00A7 colours"));
  // The lines of Q without the colour rules. Each mask covers every cell, so nothing is left to
  // differ. Walking the cells anew for each mask would take 60000 * 65025 steps, about 3.9
  // billion.
  for (int i = 0; i < 60000; ++i) masked += "\u00A7 mask * *\n";
  ASSERT_TRUE(ParseExpectation(masked, &e, &why)) << why;
  EXPECT_TRUE(Compare(snap, e, o).holds());
}

// --update: the file rewritten with the captured screen, the rest kept as it is.
TEST(UpdatedExpectation, KeepsWhatStillMatchesAndEverythingButTheScreen) {
  const ScreenSnapshot snap = Fixture();
  struct Case {
    const char* what;
    std::string old;  // "" with isNew: no file yet
    bool isNew;
    bool tiles;
    std::string updated;
  };
  const std::string rendition = RenditionText(snap, false, Glyphs::Font);
  // In the changed line the '?' already matches K and stays, while 8 becomes 7. The line "more"
  // goes because the screen has only two text lines, and the blank line after it stays. A new file
  // keeps the blank after x, having no trimmed style to follow, and one in tile rows states so in
  // a settings block.
  const Case cases[] = {
      {"as --text wrote it: byte for byte", rendition, false, false, rendition},
      {"nearest characters and trimmed ends stay", "OK 7\r\n\u2581\u25C6x\r\n", false, false, "OK 7\r\n\u2581\u25C6x\r\n"},
      {"a changed line, its wildcards and its trimmed style kept; the rest kept",
       "\u00A7 expect\nwildcard: ?\n\u00A7 screen\nO? 8\n\u2581\u25C6x\nmore\n\n\u00A7 mask 0 0\n\u00A7 colours\n0 * #FFFFFF *\n",
       false, false,
       "\u00A7 expect\nwildcard: ?\n\u00A7 screen\nO? 7\n\u2581\u25C6x\n\n\u00A7 mask 0 0\n\u00A7 colours\n0 * #FFFFFF *\n"},
      {"a new file: the nearest characters where they name one glyph", "", true, false,
       "OK 7\n\u2581\u25C6x \n"},
      {"a new file of tile rows says so", "", true, true,
       "\u00A7 expect\nrows: tiles\n\u00A7 screen\nOK 7\nOK 7\n\u2581\u25C6x \n\u2581\u25C6x \n"},
      {"a file of colours only is kept", "\u00A7 colours\n0 * * *\n", false, false, "\u00A7 colours\n0 * * *\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompareOptions o;
    o.tiles = c.tiles;
    o.fileName = "e.txt";
    Expectation e;
    std::string why, summary;
    if (!c.isNew) {
      ASSERT_TRUE(ParseExpectation(c.old, &e, &why)) << why;
    }
    // No file is told by null pointers for both the old bytes and their parse. An empty string
    // would not do: an empty file is a valid expectation of a blank screen.
    const std::string updated = UpdatedExpectation(snap, c.isNew ? nullptr : &c.old, c.isNew ? nullptr : &e, o, &summary);
    EXPECT_EQ(updated, c.updated);
    EXPECT_FALSE(summary.empty());
    // What it wrote holds for the screen, read as it says, with no option given.
    Expectation back;
    ASSERT_TRUE(ParseExpectation(updated, &back, &why)) << why;
    // tiles stays false even for the case written with it, so the file's own 'rows: tiles' has to
    // be enough.
    CompareOptions plain;
    EXPECT_EQ(Difference(snap, back, plain), "");
  }
}

// An update is read back and checked before it counts: what the old file keeps
// as written and the screen breaks is refused, naming the rule and its line.
TEST(UpdateExpectation, WritesOnlyAFileThatHoldsAndSaysWhatItDid) {
  const ScreenSnapshot snap = Fixture();
  struct Case {
    const char* what;
    std::string old;  // "" : no file yet
    UpdateOutcome outcome;
    std::string said;  // in the summary
  };
  const std::string rendition = RenditionText(snap, false, Glyphs::Font);
  // Only the first line is replaced, so exactly one text line needs rewriting, the one drawn by
  // tile rows 0 and 1.
  const std::string changed = "OK 8\n" + rendition.substr(rendition.find('\n') + 1);
  const Case cases[] = {
      {"a new file", "", UpdateOutcome::Written, "wrote e.txt: 2 lines"},
      {"the screen as it is", rendition, UpdateOutcome::Unchanged, "already holds this screen"},
      {"a changed line", changed, UpdateOutcome::Written, "1 line rewritten (rows 0)"},
      {"a rule that holds, unchanged", rendition + "\u00A7 colours\n0-1 * * *\n",
       UpdateOutcome::Unchanged, "not changed"},
      {"a rule that fails, unchanged screen", rendition + "\u00A7 colours\n2-3 * #FFFFFF *\n",
       UpdateOutcome::Failed,
       "could not update e.txt: its colour rule on line 4 (2-3 * #FFFFFF *) does not hold on this "
       "screen (4 characters differ), and an update keeps colour rules as they are written; e.txt is left as it was"},
      {"a rule that fails, changed screen", changed + "\u00A7 colours\n* * #FFFFFF *\n", UpdateOutcome::Failed,
       "its colour rule on line 4 (* * #FFFFFF *) does not hold on this screen (4 characters differ)"},
      {"two rules fail", "\u00A7 colours\n2 0 #FFFFFF *\n9 9 * *\n", UpdateOutcome::Failed,
       "2 of its colour rules do not hold on this screen, the first on line 2 (2 0 #FFFFFF *) (1 character differs)"},
      {"a region outside the screen", "\u00A7 colours\n4 0 * *\n", UpdateOutcome::Failed,
       "(its region is outside the screen)"},
      {"a mask that hides nothing", changed + "\u00A7 mask 9 9\n", UpdateOutcome::Written, "1 line rewritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompareOptions o;
    o.fileName = "e.txt";
    Expectation e;
    std::string why;
    const bool isNew = c.old.empty();
    if (!isNew) {
      ASSERT_TRUE(ParseExpectation(c.old, &e, &why)) << why;
    }
    const ExpectationUpdate u = UpdateExpectation(snap, isNew ? nullptr : &c.old, isNew ? nullptr : &e, o);
    EXPECT_EQ(u.outcome, c.outcome) << u.summary;
    EXPECT_NE(u.summary.find(c.said), std::string::npos) << u.summary;
    Expectation back;
    // The bytes must be a readable file even when the outcome is Failed; the comparison below
    // needs them to show that the rule does not hold.
    ASSERT_TRUE(ParseExpectation(u.bytes, &back, &why)) << why;
    // Whatever it says is what a check of the file it made finds.
    EXPECT_EQ(Compare(snap, back, o).holds(), c.outcome != UpdateOutcome::Failed);
    // A difference comes with Failed and with neither of the other outcomes.
    EXPECT_EQ(u.difference.empty(), c.outcome != UpdateOutcome::Failed);
    if (c.outcome == UpdateOutcome::Unchanged) {
      // Unchanged promises the old bytes exactly, line ends and spelling included, so leaving the
      // file alone gives the same result as writing it.
      EXPECT_EQ(u.bytes, c.old);
    }
  }
}

// A standard character stands for a glyph in a file only where no other glyph looks like it.
TEST(WrittenGlyph, TheNearestCharacterOnlyWhereItNamesOneGlyph) {
  // Of the special glyphs only this one shows as U+2581, so the character read back from a file
  // can mean no other.
  EXPECT_EQ(WrittenGlyph(0xF016), U'\u2581');
  EXPECT_EQ(WrittenGlyph(0xF001), U'\u25C6') << "the even glyph of a pair is never drawn";
  EXPECT_EQ(WrittenGlyph(0xF080), U'\uF080') << "a space looks the same";
  EXPECT_EQ(WrittenGlyph(0xF01E), U'\uF01E') << "the quadrant 85 looks the same";
  EXPECT_EQ(WrittenGlyph(U'A'), U'A');
  // The table of the NearestGlyph test has the reasons: a space is also shown for 0xF080, and
  // U+2584 for both 0xF019 and 0xF08C, while U+2581 stands for 0xF016 alone.
  EXPECT_TRUE(LooksLikeSeveral(U' '));
  EXPECT_TRUE(LooksLikeSeveral(U'\u2584'));
  EXPECT_FALSE(LooksLikeSeveral(U'\u2581'));
}

TEST(ScreenContains, FindsTextOnOneLineInEitherSpelling) {
  const ScreenSnapshot snap = Fixture();
  struct Case {
    std::string text;
    bool tiles;
    bool found;
  };
  // A match stays within one line: '7' ends the first and the bar begins the second, so the two in
  // a row are not found. Nothing is added past the last column either, and "OK 7 " would need a
  // fifth cell. Upper and lower case differ, and an empty text is found.
  const Case cases[] = {
      {"K 7", false, true},          {"\u2581\u25C6x", false, true}, {"\uF016\uF001x", false, true},
      {"\u25C6x", true, true},       {"7\u2581", false, false},      {"OK 7 ", false, false},
      {"ok", false, false},          {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScreenContains(snap, c.tiles, c.text), c.found);
  }
}

// The 56 private-use entries of the glyph map and the four pair glyphs, each with
// the character a terminal shows for it.
TEST(NearestGlyph, EverySpecialGlyphHasAOneColumnStandardCharacter) {
  struct Row {
    // A name that starts with "pair" has its code looked up by PairGlyphCodePoint; the others
    // index GlyphMap.
    const char* what;
    // For a pair this is its even code, such as 0x08 for 8/9.
    unsigned code;
    char16_t shown;
  };
  const Row table[] = {
      {"pair 0/1", 0x00, u'\u25C6'}, {"pair 8/9", 0x08, u'\u25A0'}, {"pair 10/11", 0x0A, u'\u25CF'},
      {"pair 12/13", 0x0C, u'\u25B2'},
      {"map", 0x00, u'\u25C6'}, {"map", 0x01, u'\u25C6'}, {"map", 0x08, u'\u25A0'}, {"map", 0x09, u'\u25A0'},
      {"map", 0x0A, u'\u25CF'}, {"map", 0x0B, u'\u25CF'}, {"map", 0x0C, u'\u25B2'}, {"map", 0x0D, u'\u25B2'},
      {"map", 0x16, u'\u2581'}, {"map", 0x17, u'\u2582'}, {"map", 0x18, u'\u2583'}, {"map", 0x19, u'\u2584'},
      {"map", 0x1A, u'\u2585'}, {"map", 0x1B, u'\u2586'}, {"map", 0x1C, u'\u2587'}, {"map", 0x1D, u'\u2588'},
      {"map", 0x1E, u'\u258C'}, {"map", 0x1F, u'\u2590'}, {"map", 0x7F, u'\u2302'},
      {"map", 0x80, u' '},      {"map", 0x81, u'\u2598'}, {"map", 0x82, u'\u259D'}, {"map", 0x83, u'\u2580'},
      {"map", 0x84, u'\u2596'}, {"map", 0x85, u'\u258C'}, {"map", 0x86, u'\u259E'}, {"map", 0x87, u'\u259B'},
      {"map", 0x88, u'\u2597'}, {"map", 0x89, u'\u259A'}, {"map", 0x8A, u'\u2590'}, {"map", 0x8B, u'\u259C'},
      {"map", 0x8C, u'\u2584'}, {"map", 0x8D, u'\u2599'}, {"map", 0x8E, u'\u259F'}, {"map", 0x8F, u'\u2588'},
      {"map", 0xA0, u'\u2195'}, {"map", 0xA2, u'\u2194'}, {"map", 0xA6, u'\u2196'}, {"map", 0xA7, u'\u2197'},
      {"map", 0xA8, u'\u2198'}, {"map", 0xA9, u'\u2199'}, {"map", 0xAA, u'\u21D0'}, {"map", 0xAB, u'\u21D2'},
      {"map", 0xAC, u'\u21D1'}, {"map", 0xAD, u'\u21D3'}, {"map", 0xAE, u'\u21BA'}, {"map", 0xAF, u'\u21BB'},
      {"map", 0xB4, u'\u266A'}, {"map", 0xB6, u'\u266B'}, {"map", 0xB7, u'\u263A'}, {"map", 0xB8, u'\u263B'},
      {"map", 0xBA, u'\u2660'}, {"map", 0xBB, u'\u2663'}, {"map", 0xBC, u'\u2665'}, {"map", 0xBD, u'\u2666'},
      {"map", 0xBE, u'\u2713'},
  };
  ASSERT_EQ(std::size(table), 60u);
  // wcwidth goes by LC_CTYPE, and the locale a program starts in need not know widths beyond
  // ASCII. Where C.UTF-8 is not installed the test stops here rather than report wrong widths.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int mapRows = 0;
  for (const Row& r : table) {
    SCOPED_TRACE(std::string(r.what) + " " + std::to_string(r.code));
    const bool pair = std::string(r.what).rfind("pair", 0) == 0;
    const char16_t cp = pair ? PairGlyphCodePoint(static_cast<int>(r.code)) : GlyphMap[r.code];
    if (!pair) {
      ++mapRows;
      EXPECT_EQ(cp, 0xF000 + r.code) << "the map's private-use entries";
    }
    EXPECT_EQ(NearestGlyph(cp), r.shown);
    // The character shown must itself lie outside the private-use area, U+E000 to U+F8FF, whose
    // characters have no common meaning from font to font.
    EXPECT_TRUE(r.shown < 0xE000 || r.shown > 0xF8FF);
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(r.shown)), 1) << "one column";
  }
  // Every other entry of the map is a standard character and shows as itself.
  int privateUse = 0;
  // Goes through the whole map, so that a private-use entry added without a row in the table makes
  // the two counts differ at the end.
  for (char16_t cp : GlyphMap) {
    if (cp >= 0xE000 && cp <= 0xF8FF) {
      ++privateUse;
    } else {
      EXPECT_EQ(NearestGlyph(cp), cp);
    }
  }
  EXPECT_EQ(privateUse, mapRows);
}

TEST(StyledText, PlainIsTheTextOutputAndColourPaintsEachCell) {
  const ScreenSnapshot snap = Fixture();
  // A default TextStyle neither paints nor replaces characters, so the private-use code points of
  // the font come through.
  EXPECT_EQ(StyledText(snap, false, {}), RenditionText(snap, false, Glyphs::Font));
  EXPECT_EQ(StyledText(snap, true, {}), RenditionText(snap, true, Glyphs::Font));
  TextStyle nearest;
  nearest.nearest = true;
  EXPECT_EQ(StyledText(snap, false, nearest), "OK 7\n\u2581\u25C6x \n");
  TextStyle both;
  both.color = both.nearest = true;
  // 170 is 0xAA, the grey of the fixture's text; the second half of the sequence sets the black
  // background.
  const std::string grey = "\x1b[38;2;170;170;170;48;2;0;0;0m";
  // A sequence is written where the colours change, not for each cell: the four white cells share
  // one, and the second line needs three, grey, green, then grey again for the x and the blank.
  // Each line ends in a reset, so it can be drawn alone without colouring what follows.
  EXPECT_EQ(StyledLines(snap, false, both),
            (std::vector<std::string>{"\x1b[38;2;255;255;255;48;2;0;0;255mOK 7\x1b[0m",
                                      grey + "\u2581\x1b[38;2;0;255;0;48;2;0;0;0m\u25C6" + grey + "x \x1b[0m"}));
}

TEST(VisibleColumns, CountsCharactersNotSequences) {
  // Sequences ending in m, K or H take no column. The row with the bar and the accented letter is
  // 10 bytes long and 5 columns wide.
  const struct {
    const char* line;
    std::size_t columns;
  } rows[] = {
      {"", 0},
      {"READY", 5},
      {"\x1b[38;2;255;255;255;48;2;0;0;255mOK 7\x1b[0m", 4},
      {"\u2581\u25C6x \u00e9", 5},  // one column each, however many bytes
      {"\x1b[2K\x1b[1;1Hab\x1b[K", 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(VisibleColumns(r.line), r.columns);
  }
}

TEST(RedrawChanged, RewritesOnlyTheLinesThatChanged) {
  EXPECT_EQ(RedrawChanged({"a", "b"}, {"a", "b"}), "");
  // Terminal rows count from 1, so the first entry goes to "1;1H". The clear after each text
  // removes what a longer old line would leave behind it.
  EXPECT_EQ(RedrawChanged({}, {"a", "b"}), "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K");
  // With fewer lines than before, the cursor goes to row 3, the first one no longer used, and
  // everything from there down is cleared.
  EXPECT_EQ(RedrawChanged({"a", "b", "c"}, {"a", "B"}), "\x1b[2;1HB\x1b[K\x1b[3;1H\x1b[J");
  EXPECT_EQ(RedrawChanged({"a"}, {"a", "c"}), "\x1b[2;1Hc\x1b[K");
}

TEST(ScreenJson, EveryCellAsTheCellsTableHasIt) {
  const ScreenSnapshot snap = Fixture();
  const std::string doc = ScreenJson(snap, true, "Cols= 4", "");
  ASSERT_EQ(doc.find('\n'), doc.size() - 1) << "one line";
  const nlohmann::json j = nlohmann::json::parse(doc);
  EXPECT_EQ(j["format"], "quorlen1-screen");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["accepted"], true);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["screen"]["cols"], 4);
  EXPECT_EQ(j["screen"]["cellHeight"], 30);
  // The same cells as --cells: its columns rebuilt from the document.
  std::istringstream cells(CellsText(snap));
  std::string line;
  // The first line of the table is no cell, so it is read and dropped before the counting begins.
  std::getline(cells, line);
  std::size_t i = 0;
  for (; std::getline(cells, line); ++i) {
    ASSERT_LT(i, j["screen"]["cells"].size());
    const nlohmann::json& c = j["screen"]["cells"][i];
    // Room for "U+", four hex digits and the terminator, 7 bytes in all; the fixture's code points
    // go no higher than U+F016.
    char cp[8];
    std::snprintf(cp, sizeof cp, "U+%04X", c["codePoint"].get<unsigned>());
    std::ostringstream row;
    // Numbers can be streamed as the library prints them, but strings go through get, because
    // streaming a JSON string would add its quotes. The lower half is a boolean in the document
    // and 0 or 1 in the table.
    row << c["index"] << '\t' << c["row"] << '\t' << c["col"] << '\t' << c["kind"].get<std::string>()
        << '\t' << cp << '\t' << c["bkColor"].get<std::string>() << '\t'
        << c["textColor"].get<std::string>() << '\t' << (c["lowerHalf"].get<bool>() ? 1 : 0) << '\t'
        << c["x"] << '\t' << c["yText"] << '\t' << c["clip"][0] << '\t' << c["clip"][1] << '\t'
        << c["clip"][2] << '\t' << c["clip"][3];
    EXPECT_EQ(row.str(), line);
    EXPECT_EQ(c["char"].get<std::string>(), EncodeUtf8(static_cast<char32_t>(c["codePoint"].get<unsigned>())));
  }
  // All 4 * 4 cells came by; without this an empty table would pass, the loop never having run.
  EXPECT_EQ(i, 16u);
  // The snapshot is handed in here too, yet the document must leave it out: what was not accepted
  // has an error text and a null screen.
  const nlohmann::json error = nlohmann::json::parse(ScreenJson(snap, false, "Error", "no reply"));
  EXPECT_EQ(error["accepted"], false);
  EXPECT_EQ(error["error"], "no reply");
  EXPECT_TRUE(error["screen"].is_null());
}

// The document as one tree of every member, dumped by the library: what the
// writer, which writes the cells out itself, stands for byte for byte.
std::string TreeDocument(const ScreenSnapshot& snap, bool accepted, const std::string& status,
                         const std::string& error, bool rows) {
  using Tree = nlohmann::ordered_json;
  // An ordered_json keeps its members in the order they are first set, so the order of the
  // statements here is the order of the bytes in the document. Moving one changes the expected
  // text.
  Tree doc;
  doc["format"] = rows ? "quorlen1-screen-rows" : "quorlen1-screen";
  doc["version"] = 1;
  doc["accepted"] = accepted;
  doc["status"] = status;
  doc["error"] = accepted ? Tree(nullptr) : Tree(error);
  // Set now to hold its place before "check"; the assignment further down fills this same member
  // without moving it.
  doc["screen"] = nullptr;
  if (accepted) {
    // From tile row to text line. For Fixture it becomes {0, 0, 1, 1}, since two tile rows draw
    // each line.
    std::vector<int> lineOf(static_cast<std::size_t>(snap.rows), 0);
    int index = 0;
    for (const TextLine& line : TextLines(snap, false)) {
      for (int r : line.tileRows) lineOf[static_cast<std::size_t>(r)] = index;
      ++index;
    }
    Tree cells = Tree::array();
    LayoutCells(snap, [&](const ScreenCell& c) {
      Tree cell;
      cell["index"] = c.index;
      cell["row"] = c.row;
      cell["col"] = c.col;
      cell["kind"] = c.glyph.kind == GlyphKind::PairGlyph ? "PairGlyph" : "Ordinary";
      cell["codePoint"] = static_cast<unsigned>(c.glyph.codePoint);
      cell["char"] = EncodeUtf8(c.glyph.codePoint);
      cell["textColor"] = HexColor(c.glyph.textColor);
      cell["bkColor"] = HexColor(c.glyph.bkColor);
      cell["lowerHalf"] = c.glyph.lowerHalf;
      cell["x"] = c.x;
      cell["yText"] = c.yText;
      cell["clip"] = {c.clipRect.left, c.clipRect.top, c.clipRect.right, c.clipRect.bottom};
      cell["line"] = lineOf[static_cast<std::size_t>(c.row)];
      cell["nearest"] = EncodeUtf8(Shown(c.glyph.codePoint, Glyphs::Nearest));
      cells.push_back(std::move(cell));
    });
    Tree lines = Tree::array();
    // Counts the lines afresh, as the first walk left it at their number.
    index = 0;
    for (const TextLine& line : TextLines(snap, false)) {
      Tree runs = Tree::array();
      // Collects runs of cells with the same two colours: e moves on while both agree with the
      // cell at c, then c jumps to e. The second line of Fixture gives three runs, columns 0 to 0
      // in grey, 1 to 1 in green and 2 to 3 in grey, the blank belonging to the last.
      for (std::size_t c = 0; c < line.cells.size();) {
        std::size_t e = c + 1;
        const GlyphChoice& g = line.cells[c];
        while (e < line.cells.size() && line.cells[e].textColor == g.textColor && line.cells[e].bkColor == g.bkColor) ++e;
        runs.push_back({{"col", c}, {"length", e - c}, {"textColor", HexColor(g.textColor)},
                        {"bkColor", HexColor(g.bkColor)}});
        c = e;
      }
      lines.push_back({{"line", index++}, {"rows", line.tileRows}, {"text", LineText(line, Glyphs::Font)},
                       {"nearest", LineText(line, Glyphs::Nearest)}, {"colors", std::move(runs)}});
    }
    const CellSize size = CellSizeFor(snap.tileMode);
    doc["screen"] = {{"displayType", snap.displayType}, {"tileMode", snap.tileMode}, {"cols", snap.cols},
                     {"rows", snap.rows}, {"cellWidth", size.cellWidth}, {"cellHeight", size.cellHeight}};
    // Both lists were built above, but a document carries one of them: lines with colour runs, or
    // one object a cell.
    if (rows) {
      doc["screen"]["lines"] = std::move(lines);
    } else {
      doc["screen"]["cells"] = std::move(cells);
    }
  }
  doc["check"] = nullptr;
  // Compact output with UTF-8 left as it is. Bytes that are not valid UTF-8 are replaced, where
  // the library would by default throw.
  return doc.dump(-1, ' ', false, Tree::error_handler_t::replace) + "\n";
}

// Every word a board can send, in both tile kinds, each colour set its own
// colours: every glyph (those whose strings need escapes too), colour, half and
// kind of cell, in both forms (a member a cell, a line of text and colour runs);
// and the documents around no cells at all.
TEST(ScreenJson, BothFormsAreWrittenAsTheWholeTreeWouldBe) {
  struct Case {
    std::string what;
    ScreenSnapshot snap;
    bool accepted;
  };
  std::vector<Case> cases;
  for (int mode : {kTileMode16, kTileMode32}) {
    for (int part = 0; part < 2; ++part) {  // words 0..65024, then the rest
      ScreenSnapshot s;
      s.displayType = kDisplayTypeXga;
      s.tileMode = mode;
      s.cols = 255;
      s.rows = part == 0 ? 255 : 2;
      // Each word is simply its own number: the first screen, full at 255 * 255 tiles, holds 0 to
      // 65024, and the second goes on from 65025.
      for (int i = 0; i < s.cols * s.rows; ++i) s.words.push_back(static_cast<std::uint16_t>(part * 65025 + i));
      // A fixed start and unsigned arithmetic, which wraps by definition, give the same colours on
      // every run, so a failure can be repeated.
      std::uint32_t x = 41;
      for (auto& c : s.colors) {
        x = x * 1103515245u + 12345u;
        c = x;
      }
      cases.push_back({"mode " + std::to_string(mode) + ", words from " + std::to_string(part * 65025), s, true});
    }
  }
  cases.push_back({"the small fixture", Fixture(), true});
  ScreenSnapshot none = Fixture();
  // The rows and all 16 words stay while the columns go, so it is the size that has to keep cells
  // out of the document, not the words.
  none.cols = 0;
  cases.push_back({"no columns", none, true});
  cases.push_back({"not accepted", Fixture(), false});
  for (const Case& c : cases) {
    for (bool rows : {false, true}) {
      SCOPED_TRACE(c.what + (rows ? ", rows" : ", cells"));
      // The status holds quotes, a backslash and a control character, so the escaping of plain
      // strings is compared as well.
      const std::string want = TreeDocument(c.snap, c.accepted, "Cols= 255 \"q\" \\ \x01", "why", rows);
      const std::string got = ScreenJson(c.snap, c.accepted, "Cols= 255 \"q\" \\ \x01", "why", nullptr, rows);
      // Counts the common beginning instead of comparing the strings in one EXPECT_EQ, which would
      // print two documents of up to 65025 cells in full. The message shows 120 bytes from shortly
      // before the first difference.
      std::size_t same = 0;
      while (same < want.size() && same < got.size() && want[same] == got[same]) ++same;
      EXPECT_EQ(same, want.size()) << "first difference at byte " << same << ": "
                                   << got.substr(same > 40 ? same - 40 : 0, 120) << "\nwant "
                                   << want.substr(same > 40 ? same - 40 : 0, 120);
      // Needed as well: the output could repeat all that is wanted and then go on.
      EXPECT_EQ(got.size(), want.size());
    }
  }
}

}  // namespace
}  // namespace quorlen1::grab
