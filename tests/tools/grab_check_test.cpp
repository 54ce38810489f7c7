// quorlen1-grab's screen checks and terminal rendition without a board: an
// expectation against a small screen, the difference a test suite reads, the
// nearest standard characters of the special glyphs, and the colour sequences.
#include <gtest/gtest.h>

#include <clocale>
#include <wchar.h>
#include <nlohmann/json.hpp>
#include <iterator>
#include <sstream>

#include "screen/glyph.h"
#include "tools/grab/grab_color.h"
#include "tools/grab/grab_expect.h"
#include "tools/grab/grab_format.h"
#include "view/text_rendition.h"
#include "tools/grab/grab_json.h"

namespace quorlen1::grab {
namespace {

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
  s.colors[0] = 0x00u | (0xA8u << 8) | (0x30u << 16);  // black; text grey; a pair glyph's green
  s.colors[2] = 0x0Cu | (0xFCu << 8);                   // blue; text white
  for (bool lower : {false, true}) {
    for (char c : std::string("OK 7")) s.words.push_back(Word(static_cast<unsigned char>(c), 1, lower));
  }
  for (bool lower : {false, true}) {
    for (unsigned c : {0x16u, 0x00u, unsigned{'x'}, unsigned{' '}}) s.words.push_back(Word(c, 0, lower));
  }
  return s;
}

TEST(Difference, NamesEachDifferingLineAndColumnOrNothingOnAMatch) {
  struct Case {
    const char* what;
    std::string file;
    std::string difference;
    bool tiles = false;
    bool colors = false;
    char32_t wildcard = kDefaultWildcard;
  };
  const Case cases[] = {
      {"the font's code points", "OK 7\n\uF016\uF001x\n", ""},
      {"the nearest characters", "OK 7\n\u2581\u25C6x\n", ""},
      {"blanks at the ends, blank lines after", "OK 7   \n\u2581\u25C6x \n\n\n", ""},
      {"the wildcard matches any cell", "O\u2591 \u2591\n\u2591\u2591x\n", ""},
      {"a wildcard of one's own", "OK ?\n??x?\n", "", false, false, U'?'},
      {"a '?' is a character otherwise", "OK ?\n\u2581\u25C6x\n",
       "row 0 (e.txt line 1), column 3:\n  expected: OK ?\n  captured: OK 7\n               ^\n"},
      {"one character changed", "OK 8\n\u2581\u25C6x\n",
       "row 0 (e.txt line 1), column 3:\n  expected: OK 8\n  captured: OK 7\n               ^\n"},
      {"with its colours", "OK 8\n\u2581\u25C6x\n",
       "row 0 (e.txt line 1), column 3:\n  expected: OK 8\n  captured: OK 7\n               ^\n"
       "    column 3: '7' #FFFFFF on #0000FF\n",
       false, true},
      {"a missing line must be blank", "OK 7\n",
       "row 1, columns 0-2:\n  expected: \n  captured: \u2581\u25C6x\n            ^^^\n"},
      {"a line below the screen", "OK 7\n\u2581\u25C6x\nmore\n",
       "row 2 (e.txt line 3): not on the screen, which has 2 lines\n  expected: more\n"},
      {"text past the last column", "OK 7 and\n\u2581\u25C6x\n",
       "row 0 (e.txt line 1), columns 4-7:\n  expected: OK 7 and\n  captured: OK 7\n                ^^^^\n"},
      {"two runs of columns", "0K 7\nx\u25C6\u2581\n",
       "row 0 (e.txt line 1), column 0:\n  expected: 0K 7\n  captured: OK 7\n            ^\n"
       "row 1 (e.txt line 2), columns 0, 2:\n  expected: x\u25C6\u2581\n  captured: \u2581\u25C6x\n"
       "            ^ ^\n"},
      {"every tile row with --tiles", "OK 7\nOK 7\n\u2581\u25C6x\n\u2581\u25C6x\n", "", true},
      {"colour rules that hold",
       "OK 7\n\u2581\u25C6x\n\u00A7 colours\n# row 0 is white on blue\n\n0 * #FFFFFF on #0000ff\n"
       "1 2-3 #AAAAAA #000000\n* * * *\n",
       ""},
      {"a rule over a folded line reads both tile rows",
       "OK 7\n\u2581\u25C6x\n\u00A7 colours\n1 0-1 #AAAAAA *\n",
       "e.txt line 4 (1 0-1 #AAAAAA *): 2 cells differ, first row 1, column 1 is #00FF00 on #000000\n"},
      {"a rule outside the screen", "OK 7\n\u2581\u25C6x\n\u00A7 colours\n0 2-4 * *\n",
       "e.txt line 4 (0 2-4 * *): outside the screen of 2 lines and 4 columns\n"},
  };
  const ScreenSnapshot snap = Fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expectation e;
    std::string why;
    ASSERT_TRUE(ParseExpectation(c.file, &e, &why)) << why;
    CompareOptions o;
    o.wildcard = c.wildcard;
    o.tiles = c.tiles;
    o.showColors = c.colors;
    o.fileName = "e.txt";
    EXPECT_EQ(Difference(snap, e, o), c.difference);
  }
}

TEST(ParseExpectation, RefusesAColourRuleItCannotReadNamingItsLine) {
  const char* const bad[] = {"0 *", "0 * #FFFFFF", "0 * white blue", "0 * #FFFFF #000000",
                             "0 * #FFFFFG *", "3-1 * * *", "-1 * * *", "0 * * under *"};
  for (const char* rule : bad) {
    SCOPED_TRACE(rule);
    Expectation e;
    std::string why;
    EXPECT_FALSE(ParseExpectation(std::string("x\n\u00A7 colours\n") + rule + "\n", &e, &why));
    EXPECT_EQ(why.rfind("line 3: a colour rule is ROWS COLS TEXT [on] BACKGROUND", 0), 0u) << why;
  }
  // The marker only as a whole line; a screen line may start like it.
  Expectation e;
  std::string why;
  ASSERT_TRUE(ParseExpectation("\u00A7 colours here\r\nnext\r\n", &e, &why)) << why;
  EXPECT_EQ(e.lines, (std::vector<std::u32string>{U"\u00A7 colours here", U"next"}));
  EXPECT_TRUE(e.colors.empty());
}

TEST(ScreenContains, FindsTextOnOneLineInEitherSpelling) {
  const ScreenSnapshot snap = Fixture();
  struct Case {
    std::string text;
    bool tiles;
    bool found;
  };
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
    const char* what;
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
    EXPECT_TRUE(r.shown < 0xE000 || r.shown > 0xF8FF);
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(r.shown)), 1) << "one column";
  }
  // Every other entry of the map is a standard character and shows as itself.
  int privateUse = 0;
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
  EXPECT_EQ(StyledText(snap, false, {}), RenditionText(snap, false, Glyphs::Font));
  EXPECT_EQ(StyledText(snap, true, {}), RenditionText(snap, true, Glyphs::Font));
  TextStyle nearest;
  nearest.nearest = true;
  EXPECT_EQ(StyledText(snap, false, nearest), "OK 7\n\u2581\u25C6x \n");
  TextStyle both;
  both.color = both.nearest = true;
  const std::string grey = "\x1b[38;2;170;170;170;48;2;0;0;0m";
  EXPECT_EQ(StyledLines(snap, false, both),
            (std::vector<std::string>{"\x1b[38;2;255;255;255;48;2;0;0;255mOK 7\x1b[0m",
                                      grey + "\u2581\x1b[38;2;0;255;0;48;2;0;0;0m\u25C6" + grey + "x \x1b[0m"}));
}

TEST(VisibleColumns, CountsCharactersNotSequences) {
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
  EXPECT_EQ(RedrawChanged({}, {"a", "b"}), "\x1b[1;1Ha\x1b[K\x1b[2;1Hb\x1b[K");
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
  std::getline(cells, line);
  std::size_t i = 0;
  for (; std::getline(cells, line); ++i) {
    ASSERT_LT(i, j["screen"]["cells"].size());
    const nlohmann::json& c = j["screen"]["cells"][i];
    char cp[8];
    std::snprintf(cp, sizeof cp, "U+%04X", c["codePoint"].get<unsigned>());
    std::ostringstream row;
    row << c["index"] << '\t' << c["row"] << '\t' << c["col"] << '\t' << c["kind"].get<std::string>()
        << '\t' << cp << '\t' << c["bkColor"].get<std::string>() << '\t'
        << c["textColor"].get<std::string>() << '\t' << (c["lowerHalf"].get<bool>() ? 1 : 0) << '\t'
        << c["x"] << '\t' << c["yText"] << '\t' << c["clip"][0] << '\t' << c["clip"][1] << '\t'
        << c["clip"][2] << '\t' << c["clip"][3];
    EXPECT_EQ(row.str(), line);
    EXPECT_EQ(c["char"].get<std::string>(), EncodeUtf8(static_cast<char32_t>(c["codePoint"].get<unsigned>())));
  }
  EXPECT_EQ(i, 16u);
  const nlohmann::json error = nlohmann::json::parse(ScreenJson(snap, false, "Error", "no reply"));
  EXPECT_EQ(error["accepted"], false);
  EXPECT_EQ(error["error"], "no reply");
  EXPECT_TRUE(error["screen"].is_null());
}

}  // namespace
}  // namespace quorlen1::grab
