// The terminal recording's pieces read back by a JSON parser, and which file
// names --record takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/grab/grab_cast.h"
#include "tools/grab/grab_request.h"

namespace quorlen1::grab {
namespace {

// Checks the text pieces of a terminal recording: strings quoted as JSON, the header line, timed
// output events, the terminal size and the redraw of a screen. What is JSON is read back by
// nlohmann's parser, so the tests ask for the meaning and not for one spelling, while the escape
// sequences are compared byte by byte. The last test decides from a file name alone which kind of
// recording is made.
TEST(Cast, EveryTextComesBackFromItsJson) {
  const std::string texts[] = {
      "",
      "plain",
      "\x1b[38;2;1;2;3;48;2;4;5;6m\u2502 \u00c9T\u00c9 \u2591\x1b[0m",
      "quote \" backslash \\ slash /",
      std::string("every control \x01\x02\x07\b\f\n\r\t\x1f and NUL ") + '\0' + " and DEL \x7f",
  };
  for (const std::string& text : texts) {
    const std::string quoted = JsonQuoted(text);
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), text) << quoted;
    // One line of the file: no raw line break or control character left.
    for (const char c : quoted) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << quoted;
  }
}

TEST(Cast, TheHeaderAndAnEventAreWhatPlayersRead) {
  const nlohmann::json header = nlohmann::json::parse(CastHeader(96, 31, 1799000000));
  EXPECT_EQ(header["version"], 2);
  EXPECT_EQ(header["width"], 96);
  EXPECT_EQ(header["height"], 31);
  EXPECT_EQ(header["timestamp"], 1799000000);
  const std::string line = CastEvent(12.3456789, "a\r\nb");
  ASSERT_EQ(line.back(), '\n');
  // The line break inside the text must be escaped, since a raw one would split the event over two
  // lines of the file.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const nlohmann::json event = nlohmann::json::parse(line);
  ASSERT_EQ(event.size(), 3u);
  // Six decimals are enough: 12.345679 is off by 0.0000001.
  EXPECT_NEAR(event[0].get<double>(), 12.3456789, 1e-6);
  EXPECT_EQ(event[1], "o");
  EXPECT_EQ(event[2], "a\r\nb");
}

TEST(Cast, TheTerminalHoldsTheFirstFrameAndNoLessThan80By24) {
  struct Case {
    std::vector<std::string> lines;
    int width, height;
  };
  const std::string wide(100, 'x');
  // The widest line and the number of lines set the size, each raised to the minimum. Colour
  // sequences take no width: the painted line of 80 letters still gives 80.
  const Case cases[] = {
      {{}, 80, 24},
      {{"short"}, 80, 24},
      {{"\x1b[38;2;1;2;3;48;2;4;5;6m" + std::string(80, 'y') + "\x1b[0m"}, 80, 24},
      {{wide, "\u2502"}, 100, 24},
      {std::vector<std::string>(40, "row"), 80, 40},
  };
  for (const Case& c : cases) {
    int width = 0, height = 0;
    CastSize(c.lines, &width, &height);
    EXPECT_EQ(width, c.width) << c.lines.size();
    EXPECT_EQ(height, c.height) << c.lines.size();
  }
}

TEST(Cast, AScreenIsRedrawnFromHomeWithNothingLeftOfTheFrameBefore) {
  const std::string drawn = CastScreen({"one", "\x1b[38;2;1;1;1;48;2;2;2;2mtwo\x1b[0m"});
  // rfind with position 0 looks only at the start, so this asks whether the text begins with the
  // cursor going home.
  EXPECT_EQ(drawn.rfind("\x1b[H", 0), 0u);
  // Each line cleared to its end in the terminal's own colours, then all below.
  EXPECT_NE(drawn.find("one\x1b[0m\x1b[K\r\n"), std::string::npos);
  EXPECT_EQ(drawn.substr(drawn.size() - 3), "\x1b[J");
  EXPECT_EQ(drawn.find('\n', drawn.find("two")), std::string::npos) << "no scroll after the last line";
}

TEST(RecordKindOf, GoesByTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    RecordKind kind;
  };
  // Only the last extension counts, so "watch.cast.gz" is none, and a name that is nothing but
  // ".cast" has no extension.
  const Case cases[] = {
      {"watch.cast", RecordKind::Cast},     {"dir/W.CAST", RecordKind::Cast},
      {"watch.apng", RecordKind::Pictures}, {"watch.Png", RecordKind::Pictures},
      {"watch.txt", RecordKind::None},      {"cast", RecordKind::None},
      {".cast", RecordKind::None},          {"watch.cast.gz", RecordKind::None},
      {"watchpng", RecordKind::None},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordKindOf(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace quorlen1::grab
