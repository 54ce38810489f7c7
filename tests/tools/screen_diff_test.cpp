// Two screens compared cell by cell, and the files a screen is kept in read
// back: a --json document (made anew into words and colour sets), a raw reply,
// a golden; and what a damaged or hostile file of each kind is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/json_document.h"
#include "check/json_reader.h"
#include "check/screen_diff.h"
#include "check/screen_file.h"
#include "emulator/demo.h"
#include "view/layout.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

// Colour pair p (sets 2p and 2p + 1), the character code, its half.
std::uint16_t Word(unsigned pair, unsigned code, bool lower = false) {
  // The pair fills bits 11 to 15, so it must be 0 to 31. The code's lowest bit moves up to bit 10,
  // its other seven stay in place, and bit 0, thus freed, tells the half. 'A' (0x41) in pair 0
  // gives 0x0440; 'D' (0x44) in pair 1 gives 0x0844; 'B' (0x42) as a lower half gives 0x0043.
  return static_cast<std::uint16_t>((pair << 11) | ((code & 1u) << 10) | (code & 0xFEu) | (lower ? 1u : 0u));
}

// A colour set: background, ordinary text and pair-glyph text bytes.
std::uint32_t Set(std::uint8_t bk, std::uint8_t text, std::uint8_t pairText = 0) {
  // The background is the lowest byte and the top byte stays 0: Set(0x08, 0xFC, 0xFC) is
  // 0x00FCFC08.
  return std::uint32_t{bk} | std::uint32_t{text} << 8 | std::uint32_t{pairText} << 16;
}

// 16x32 tiles (one tile row a text line), cols x rows of "AB..." in pair 0:
// white on blue; pair 1 holds yellow on blue.
ScreenSnapshot Screen(int cols = 4, int rows = 2, int tileMode = kTileMode32) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.displayType = kDisplayTypeVga;
  s.tileMode = tileMode;
  // Pair p starts at set 2p, so index 0 serves pair 0 and index 2 serves pair 1. Sets 1 and 3 are
  // left alone; a test that draws with them has to fill them itself.
  s.colors[0] = Set(0x08, 0xFC, 0xFC);
  s.colors[2] = Set(0x08, 0xF0, 0xC0);
  for (int r = 0; r < rows; ++r) {
    // The words go in row by row, which is the order At counts on. The letter depends on the
    // column alone, so all rows read the same, and cutting or adding rows or columns leaves the
    // shared cells equal.
    for (int c = 0; c < cols; ++c) s.words.push_back(Word(0, 'A' + static_cast<unsigned>(c)));
  }
  return s;
}

// Gives a reference into the words, so a test can write through it: row 1, column 2 of a screen 4
// wide is word 6. The place is not checked against the size, and the reference holds only until
// the words are resized or replaced.
std::uint16_t& At(ScreenSnapshot& s, int row, int col) {
  return s.words[static_cast<std::size_t>(row) * static_cast<std::size_t>(s.cols) + static_cast<std::size_t>(col)];
}

int Marked(const ScreenDifference& d) {
  return static_cast<int>(std::count(d.marked.begin(), d.marked.end(), true));
}

TEST(CompareScreens, FindsWhatDiffersInEachPairOfScreens) {
  struct Case {
    const char* what;
    // Both start as Screen(); this makes them what the case compares.
    std::function<void(ScreenSnapshot& first, ScreenSnapshot& second)> make;
    bool same;
    // colorsOnly is a part of differing, not an addition to it: a cell with other colours alone
    // counts 1 in both. Cells that only one screen has are counted apart and do not enter
    // differing.
    int differing, colorsOnly, onSecondOnly, onFirstOnly;
    std::vector<std::string> said;  // in the difference, in this order
  };
  // Against 4 x 2 tiles, a second screen of 6 x 2 has 2 extra columns in 2 rows, so 4 cells on
  // second only; one of 4 x 1 leaves 4 on first only. In the last two rows every count is 0 and
  // the screens still differ, because tile mode and display type are compared as well as the
  // cells.
  const std::vector<Case> cases = {
      {"the same screen", [](ScreenSnapshot&, ScreenSnapshot&) {}, true, 0, 0, 0, 0, {}},
      {"other words that draw the same: a pair glyph named by its other member",
       [](ScreenSnapshot& a, ScreenSnapshot& b) {
         // The two words differ only in bit 10, 0x0008 against 0x0408, and so take their colours
         // from sets 0 and 1. Making set 1 equal to set 0 on both screens is what lets the two
         // cells draw the same.
         a.colors[1] = b.colors[1] = a.colors[0];
         At(a, 0, 0) = Word(0, 0x08);  // codes 8 and 9 draw one glyph: the member bit picks set 0 or 1
         At(b, 0, 0) = Word(0, 0x09);
       },
       true, 0, 0, 0, 0, {}},
      {"one cell's glyph", [](ScreenSnapshot&, ScreenSnapshot& b) { At(b, 1, 2) = Word(0, 'Z'); }, false, 1, 0, 0,
       0, {"row 1 (text line 1), column 2:\n", "  first : ABCD\n", "  second: ABZD\n", "            ^\n"}},
      {"one cell's colours only", [](ScreenSnapshot&, ScreenSnapshot& b) { At(b, 0, 3) = Word(1, 'D'); }, false,
       1, 1, 0, 0,
       {"row 0 (text line 0), column 3:\n",
        "row 0 column 3: first #FFFFFF on #0000AA, second #FFFF00 on #0000AA (colours only)\n"}},
      {"one cell's half", [](ScreenSnapshot&, ScreenSnapshot& b) { At(b, 0, 1) = Word(0, 'B', true); }, false, 1,
       0, 0, 0, {"row 0 column 1: first the upper half, second the lower half\n"}},
      {"glyphs that look alike",
       [](ScreenSnapshot& a, ScreenSnapshot& b) {
         // Both cells print as a space, so the two lines of text would look equal. The report has
         // to name the code points instead, and that is what the expected pieces look for.
         At(a, 0, 0) = Word(0, ' ');
         At(b, 0, 0) = Word(0, 0x80);  // the blank quadrant, which prints as a space
       },
       false, 1, 0, 0, 0, {"first U+0020 SPACE, second U+F080", "they look alike"}},
      {"more columns", [](ScreenSnapshot&, ScreenSnapshot& b) { b = Screen(6, 2); }, false, 0, 0, 4, 0,
       {"the geometry differs: first is 4 x 2 tiles, VGA, 16x32, second 6 x 2 tiles, VGA, 16x32\n",
        "4 cells of second are not on first\n"}},
      {"fewer rows", [](ScreenSnapshot&, ScreenSnapshot& b) { b = Screen(4, 1); }, false, 0, 0, 0, 4,
       {"4 cells of first are not on second\n"}},
      {"another tile mode, the same tiles", [](ScreenSnapshot&, ScreenSnapshot& b) { b = Screen(4, 2, kTileMode16); },
       false, 0, 0, 0, 0, {"second 4 x 2 tiles, VGA, 16x16\n"}},
      {"another display type, the same tiles",
       [](ScreenSnapshot&, ScreenSnapshot& b) { b.displayType = kDisplayTypeXga; }, false, 0, 0, 0, 0,
       {"second 4 x 2 tiles, XGA, 16x32\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenSnapshot first = Screen(), second = Screen();
    c.make(first, second);
    const ScreenDifference d = CompareScreens(first, second);
    EXPECT_EQ(d.same(), c.same);
    EXPECT_EQ(d.differing, c.differing);
    EXPECT_EQ(d.colorsOnly, c.colorsOnly);
    EXPECT_EQ(d.onSecondOnly, c.onSecondOnly);
    EXPECT_EQ(d.onFirstOnly, c.onFirstOnly);
    // The marks belong to the second screen, where the difference is drawn. Cells that are on the
    // first alone have no place there and so add nothing.
    EXPECT_EQ(Marked(d), c.differing + c.onSecondOnly);
    const std::string text = ScreenDifferenceText(first, second, d, "first", "second");
    EXPECT_EQ(text.empty(), c.same) << text;
    // at moves past each piece found, so the pieces must come in the order listed and may not
    // overlap. After a miss it stays where it was, and the later pieces are still looked for.
    std::size_t at = 0;
    for (const std::string& s : c.said) {
      const std::size_t found = text.find(s, at);
      EXPECT_NE(found, std::string::npos) << "'" << s << "' not in order in:\n" << text;
      if (found != std::string::npos) at = found + s.size();
    }
  }
}

TEST(CompareScreens, ListsTheFirstLinesThatDifferAndCountsTheRest) {
  const ScreenSnapshot first = Screen(3, 20);
  ScreenSnapshot second = first;
  for (int r = 0; r < 20; ++r) At(second, r, 1) = Word(0, 'z');
  const ScreenDifference d = CompareScreens(first, second);
  EXPECT_EQ(d.differing, 20);
  EXPECT_EQ(static_cast<int>(d.cells.size()), kListedLines);
  // One cell differs in each line, so lines and cells left out are equal in number. The sentence
  // looked for below says 4, which fits a kListedLines of 16; changing that constant means
  // changing the text too.
  EXPECT_EQ(d.linesNotListed, 20 - kListedLines);
  EXPECT_EQ(d.cellsNotListed, 20 - kListedLines);
  EXPECT_EQ(Marked(d), 20);  // the picture shows every one
  EXPECT_NE(ScreenDifferenceText(first, second, d, "a", "b").find("and 4 more lines differ (4 cells), not shown\n"),
            std::string::npos);
}

// 255 x 255 tiles of 16x32 with every word and colour in no learnable order.
ScreenSnapshot RandomWords() {
  ScreenSnapshot s;
  s.cols = 255;
  s.rows = 255;
  s.displayType = kDisplayTypeXga;
  s.tileMode = kTileMode32;
  s.words.resize(255 * 255);
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, give the same
  // screen on each run and platform. The words are cut from the upper half because the low bits of
  // such a generator repeat after a short period.
  std::uint32_t x = 12345;
  for (auto& w : s.words) {
    x = x * 1103515245u + 12345u;
    w = static_cast<std::uint16_t>(x >> 16);
  }
  // From i = 1 on the product is wider than 24 bits, so the top byte that Set leaves at 0 is
  // filled here too.
  for (std::size_t i = 0; i < s.colors.size(); ++i) s.colors[i] = 0x9C5A3Fu * static_cast<std::uint32_t>(i + 1);
  return s;
}

TEST(ScreenJsonReader, GivesBackEveryCellOfTheDocumentsItWrote) {
  std::vector<std::pair<std::string, ScreenSnapshot>> screens;
  for (const board::DemoScreen& d : board::DemoScreens()) {
    ScreenSnapshot s;
    std::string why;
    const std::vector<std::uint8_t> reply = board::DemoReply(d);
    ASSERT_TRUE(ReadReplyBytes(std::string(reply.begin(), reply.end()), &s, &why)) << why;
    screens.emplace_back(d.name, s);
  }
  // All 64 sets, ordinary and pair glyphs of every colour: the sets must be
  // made anew as they fit, not as the board laid them out.
  screens.emplace_back("random", RandomWords());
  for (const auto& [name, snap] : screens) {
    SCOPED_TRACE(name);
    ScreenSnapshot read;
    std::string status, why;
    // ASSERT, because everything after it looks at read, which means nothing if the document was
    // refused.
    ASSERT_EQ(ReadScreenJson(ScreenJson(snap, true, "Cols= 1", ""), &read, &status, &why), JsonScreenRead::Screen)
        << why;
    EXPECT_EQ(status, "Cols= 1");
    // The comparison goes by what the cells show and not by raw words and colour sets, since the
    // reader may number the sets differently and still give back the same screen.
    const ScreenDifference d = CompareScreens(snap, read);
    EXPECT_TRUE(d.same()) << ScreenDifferenceText(snap, read, d, "written", "read");
    // And the document of what was read is the document that was written.
    EXPECT_EQ(ScreenJson(read, true, "", ""), ScreenJson(snap, true, "", ""));
  }
}

// Wraps cells in an otherwise valid document. Both arguments are pasted in as they are, so a test
// can damage one part and leave the rest whole. The default screen is 1 x 1 and so fits exactly
// one cell.
std::string Document(const std::string& cells, const std::string& screen = "\"cols\": 1, \"rows\": 1, "
                                                                          "\"displayType\": 86, \"tileMode\": 32") {
  return "{\"format\": \"quorlen1-screen\", \"version\": 1, \"accepted\": true, \"status\": \"s\", "
         "\"error\": null, \"screen\": {" + screen + ", \"cells\": [" + cells + "]}}";
}
// A white 'A' on blue at row 0, column 0, which makes Document(kCell) a valid document. Tests
// alter it by searching for its exact text, blanks included, so respacing it breaks them.
const std::string kCell =
    "{\"row\": 0, \"col\": 0, \"kind\": \"Ordinary\", \"codePoint\": 65, \"textColor\": \"#FFFFFF\", "
    "\"bkColor\": \"#0000AA\", \"lowerHalf\": false}";

TEST(ScreenJsonReader, RefusesDamagedAndHostileDocumentsSayingWhy) {
  // The brackets are never closed, yet the reason expected is the depth and not a document cut
  // short. The reader must therefore stop at its limit before reaching the end, rather than go one
  // level deeper for each of 100000 brackets.
  std::string deep = "{\"format\": \"quorlen1-screen\", \"x\": ";
  deep += std::string(100000, '[');
  // One cell more than the limit, each an empty object. The reason expected is the number of
  // cells, so that has to be noticed before the members each one lacks.
  std::string many;
  for (int i = 0; i < kMaxTiles + 1; ++i) many += std::string(i ? "," : "") + "{}";
  std::string cell2 = kCell;
  cell2.replace(cell2.find("\"col\": 0"), 8, "\"col\": 1");
  // Changes the first place where from occurs. If kCell does not hold it, find gives npos and
  // replace throws, so a stale row cannot pass by testing an undamaged cell.
  const auto with = [](const std::string& from, const std::string& to) {
    std::string c = kCell;
    c.replace(c.find(from), from.size(), to);
    return c;
  };
  struct Case {
    const char* what;
    std::string bytes;
    JsonScreenRead read;
    std::string why;  // in the reason
  };
  // The two huge row numbers take different paths: 99999999999 is too large for 32 bits but fits
  // 64, so it is a whole number off the screen, while the one of 23 digits fits neither and is
  // refused as a number. 9731 is U+2603 and 61441 is U+F001; neither is accepted as an ordinary
  // tile.
  const std::vector<Case> cases = {
      {"a whole document", Document(kCell), JsonScreenRead::Screen, ""},
      {"cut short", Document(kCell).substr(0, 60), JsonScreenRead::Invalid, "not a whole JSON document"},
      {"not JSON", "{hello", JsonScreenRead::Invalid, "not a whole JSON document"},
      {"an array", "[1, 2]", JsonScreenRead::Invalid, "an array"},
      {"another format", "{\"format\": \"other\", \"version\": 1}", JsonScreenRead::Invalid, "'other'"},
      {"the rows form",
       "{\"format\": \"quorlen1-screen-rows\", \"version\": 1, \"accepted\": true, \"screen\": null}",
       JsonScreenRead::Invalid, "--json=rows"},
      {"no version", "{\"format\": \"quorlen1-screen\", \"accepted\": true, \"screen\": null}",
       JsonScreenRead::Invalid, "version"},
      {"an Error's document",
       "{\"format\": \"quorlen1-screen\", \"version\": 1, \"accepted\": false, \"status\": \"Error\", "
       "\"error\": \"no reply within the header time-out\", \"screen\": null}",
       JsonScreenRead::NoScreen, "(no reply within the header time-out)"},
      {"nested a hundred thousand deep", deep, JsonScreenRead::Invalid, "nests deeper"},
      {"more cells than any screen has", Document(many), JsonScreenRead::Invalid, "more cells than the largest"},
      {"a cell missing", Document(kCell, "\"cols\": 2, \"rows\": 1, \"displayType\": 86, \"tileMode\": 32"),
       JsonScreenRead::Invalid, "has 1 cells, not 2"},
      {"a cell twice", Document(kCell + "," + kCell, "\"cols\": 2, \"rows\": 1, \"displayType\": 86, \"tileMode\": 32"),
       JsonScreenRead::Invalid, "given twice"},
      {"a cell off the screen", Document(cell2), JsonScreenRead::Invalid, "off its screen"},
      {"columns past 255", Document(kCell, "\"cols\": 256, \"rows\": 1, \"displayType\": 86, \"tileMode\": 32"),
       JsonScreenRead::Invalid, "\"cols\" is missing or not 0..255"},
      {"a number past any int", Document(with("\"row\": 0", "\"row\": 99999999999")), JsonScreenRead::Invalid,
       "off its screen"},
      {"a number past any integer", Document(with("\"row\": 0", "\"row\": 99999999999999999999999")),
       JsonScreenRead::Invalid, "not a whole number"},
      {"a row that is no whole number", Document(with("\"row\": 0", "\"row\": 0.5")), JsonScreenRead::Invalid,
       "not a whole number"},
      {"a colour no board shows", Document(with("#FFFFFF", "#FFFFFE")), JsonScreenRead::Invalid, "no board shows"},
      {"a code point the font has no tile for", Document(with("65", "9731")), JsonScreenRead::Invalid,
       "no ordinary tile"},
      {"a pair glyph's code point as an ordinary tile", Document(with("65", "61441")), JsonScreenRead::Invalid,
       "no ordinary tile"},
      {"an unknown kind", Document(with("Ordinary", "Bold")), JsonScreenRead::Invalid, "Ordinary or PairGlyph"},
      {"a member missing", Document(with(", \"lowerHalf\": false", "")), JsonScreenRead::Invalid, "lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenSnapshot snap;
    std::string status, why;
    EXPECT_EQ(ReadScreenJson(c.bytes, &snap, &status, &why), c.read) << why;
    // The valid document expects an empty reason, and an empty string is found in any text, so for
    // that row only the result above is really checked.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(ScreenJsonReader, RefusesMoreColoursThanSixtyFourSetsHold) {
  // 33 ordinary pairs of colours: one more than the 32 even sets hold.
  std::string cells;
  const char* levels[] = {"00", "55", "AA", "FF"};
  for (int i = 0; i < 33; ++i) {
    // The digits of i in base 4 choose the three levels, so all 33 texts differ: 0 gives #000000,
    // 5 gives #555500 and 32 gives #0000AA. With one shared background, each text is a pair of its
    // own.
    const std::string text = std::string("#") + levels[i % 4] + levels[(i / 4) % 4] + levels[(i / 16) % 4];
    cells += std::string(i ? "," : "") + "{\"row\": 0, \"col\": " + std::to_string(i) +
             ", \"kind\": \"Ordinary\", \"codePoint\": 65, \"textColor\": \"" + text +
             "\", \"bkColor\": \"#000000\", \"lowerHalf\": false}";
  }
  ScreenSnapshot snap;
  std::string status, why;
  // The screen is 33 x 1 to match the cells written, so that the document is whole and the colours
  // are the one thing left to refuse.
  EXPECT_EQ(ReadScreenJson(Document(cells, "\"cols\": 33, \"rows\": 1, \"displayType\": 86, \"tileMode\": 32"),
                           &snap, &status, &why),
            JsonScreenRead::Invalid);
  EXPECT_NE(why.find("64 colour sets"), std::string::npos) << why;
}

// Writes a screen as a board's reply: four header bytes, the words, then the colour sets, each low
// byte first. For 4 x 2 tiles and 64 sets that is 4 + 16 + 256 = 276 bytes, the length the cut
// reply's message names. Columns and rows get one byte each, so neither may pass 255.
std::string Reply(const ScreenSnapshot& s) {
  std::string r{static_cast<char>(s.displayType), static_cast<char>(s.tileMode), static_cast<char>(s.cols),
                static_cast<char>(s.rows)};
  for (std::uint16_t w : s.words) r += {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
  for (std::uint32_t c : s.colors) {
    for (int i = 0; i < 4; ++i) r += static_cast<char>((c >> (8 * i)) & 0xFF);
  }
  return r;
}

TEST(ScreenFile, TellsEachKindByItsBytesAndSaysWhyOneCannotBeRead) {
  const std::string reply = Reply(Screen());
  struct Case {
    const char* what;
    std::string bytes;
    bool read;
    ScreenFileKind kind;
    std::string why;
  };
  // Strings holding zero bytes are given their length, or they would end at the first zero. The
  // reply without tiles has the full 260 bytes its header calls for, 4 and then 256 for the colour
  // sets, so its 0 columns are the only ground for refusing it. The one cut to 8 bytes holds the
  // header and two words.
  const std::vector<Case> cases = {
      {"a document", "\n " + Document(kCell), true, ScreenFileKind::Json, ""},
      {"a reply", reply, true, ScreenFileKind::Reply, ""},
      {"a golden", "ABCD\nABCD\n", true, ScreenFileKind::Golden, ""},
      {"a golden whose screen starts with a brace", "{ABC\n", true, ScreenFileKind::Golden, ""},
      {"a document cut short, never taken for a golden", Document(kCell).substr(0, 40), false, ScreenFileKind::Json,
       "not a whole JSON document"},
      {"a reply cut short", reply.substr(0, reply.size() - 1), false, ScreenFileKind::Reply,
       "a reply of 276 bytes, and it holds 275: the reply stopped short"},
      {"a reply with bytes after it", reply + "xy", false, ScreenFileKind::Reply, "2 more bytes follow it"},
      {"less than a header", std::string("V\0", 2), false, ScreenFileKind::Reply, "fewer than a reply's header"},
      {"a header and two words", reply.substr(0, 8), false, ScreenFileKind::Reply, "and it holds 8"},
      {"no tiles", std::string("V\x20\x00\x05", 4) + std::string(256, '\0'), false, ScreenFileKind::Reply,
       "a screen with no cells"},
      {"a golden with a tab", "AB\tCD\n", false, ScreenFileKind::Golden, "read as a golden file"},
      {"a document that is none", "{\"format\": 1}", false, ScreenFileKind::Json, "a --json document:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFile file;
    std::string why;
    EXPECT_EQ(ReadScreenFile(c.bytes, &file, &why), c.read) << why;
    // The kind is checked for refused files too, since the reason given depends on what the file
    // was taken for.
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (c.read && c.kind == ScreenFileKind::Reply) {
      EXPECT_TRUE(CompareScreens(Screen(), file.snap).same());
    }
  }
}

TEST(FramesOf, FramesEachMarkedCellOnItsOwnEdgeInAColourItsBackgroundIsNot) {
  ScreenSnapshot s = Screen(3, 2, kTileMode16);
  // Row 1, column 2 of a screen 3 wide is index 5, one of the two cells marked below. Pair 1 gives
  // it another text colour than its neighbours.
  At(s, 1, 2) = Word(1, 'C');
  std::vector<bool> marked(6, false);
  marked[1] = marked[5] = true;
  const std::vector<PictureFrame> frames = FramesOf(s, marked);
  ASSERT_EQ(frames.size(), 2u);
  const Rect area = SnapshotArea(s);
  std::vector<Rect> clips;
  // The clip rectangles are collected in the order the layout visits the cells and then matched
  // with the frames by position, so FramesOf has to return its frames in that same order.
  LayoutCells(s, [&](const ScreenCell& c) {
    if (c.index == 1 || c.index == 5) clips.push_back(c.clipRect);
  });
  for (std::size_t i = 0; i < 2; ++i) {
    // The layout's coordinates need not start at 0, while a frame is placed within the picture, so
    // the area's left and top edges are taken off.
    EXPECT_EQ(frames[i].rect.left, clips[i].left - area.left);
    EXPECT_EQ(frames[i].rect.top, clips[i].top - area.top);
    EXPECT_EQ(frames[i].rect.right, clips[i].right - area.left);
    EXPECT_EQ(frames[i].rect.bottom, clips[i].bottom - area.top);
  }
  // Each of the five answers is whichever of green and magenta lies farther from the background.
  // From #0000AA the squared distance to green is 255² + 170² = 93925, and to magenta 255² + 85² =
  // 72250, so green is expected; from black magenta is farther.
  EXPECT_EQ(FrameColorFor(MakeRgb(0xFF, 0x00, 0xFF)), MakeRgb(0x00, 0xFF, 0x00));
  EXPECT_EQ(FrameColorFor(MakeRgb(0x00, 0x00, 0xAA)), MakeRgb(0x00, 0xFF, 0x00));
  EXPECT_EQ(FrameColorFor(MakeRgb(0x00, 0x00, 0x00)), MakeRgb(0xFF, 0x00, 0xFF));
  EXPECT_EQ(FrameColorFor(MakeRgb(0x55, 0xAA, 0x55)), MakeRgb(0xFF, 0x00, 0xFF));
  EXPECT_EQ(FrameColorFor(MakeRgb(0xAA, 0x00, 0xAA)), MakeRgb(0x00, 0xFF, 0x00));
}

}  // namespace
}  // namespace quorlen1
