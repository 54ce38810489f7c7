// The check of a screen over its own options, as every front end fills them:
// what it asks its reader for, what a read that ended otherwise or a file it
// cannot use makes of it, and what passes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "screen/snapshot.h"

namespace quorlen1 {
namespace {

// Takes a ScreenCheck through its whole life against a tiny drawn screen, with a lambda in place
// of the file reader. Word packs a character into a tile word: the low bit of the code moves to
// bit 10, because bit 0 says which half the tile draws, so 'O' (0x4F) becomes 0x0C4E above and
// 0x0C4F below. Ok builds the screen from such words. The tests fill CheckOptions, call Load
// first, and go on to Holds only when Load returned Read; Awaited, Mismatch and Updated then give
// the texts that follow from the result.
std::uint16_t Word(unsigned code, bool lower) {
  return static_cast<std::uint16_t>((1u << 11) | ((code & 1u) << 10) | (code & 0xFEu) | (lower ? 1u : 0u));
}

// 16x16 tiles, 2 x 2: one text line "OK", drawn as an upper and a lower tile row.
ScreenSnapshot Ok() {
  ScreenSnapshot s;
  s.cols = 2;
  s.rows = 2;
  s.displayType = kDisplayTypeVga;
  s.tileMode = kTileMode16;
  s.colors[1] = 0x0Cu | (0xFCu << 8);
  // Words run row by row, so both upper halves come first and both lower halves after them: four
  // words for 2 x 2 tiles.
  for (bool lower : {false, true}) {
    for (char c : std::string("OK")) s.words.push_back(Word(static_cast<unsigned char>(c), lower));
  }
  return s;
}

TEST(ScreenCheck, ReadsThroughItsReaderAndJudgesTheScreenByItsOptions) {
  const std::string dir = ::testing::TempDir();  // a folder: no file to read
  struct Case {
    const char* what;
    CheckKind kind;
    std::string with;
    // An empty string is not the same as none: the rows whose read fails hold one, and the reader
    // must still be asked there.
    std::optional<std::string> file;  // what the reader holds; none: it must not be asked
    SmallFileRead read = SmallFileRead::Read;
    bool update = false;
    char32_t wildcard = 0;
    SmallFileRead loaded = SmallFileRead::Read;
    std::string why;  // part of *why after Load
    // Looked at only where loaded is Read; after any other outcome there is nothing to hold the
    // screen against.
    bool holds = false;
    std::string awaited = "";  // part of Awaited(), or of Mismatch() when the screen does not pass
  };
  const Case cases[] = {
      {"a file that matches", CheckKind::Expect, "/q1/e.txt", "OK\n", SmallFileRead::Read, false, 0,
       SmallFileRead::Read, "", true},
      {"a file that differs", CheckKind::Expect, "/q1/e.txt", "NO\n", SmallFileRead::Read, false, 0,
       SmallFileRead::Read, "", false, "the screen does not match /q1/e.txt"},
      {"a wildcard of the options", CheckKind::Expect, "/q1/e.txt", "O?\n", SmallFileRead::Read, false, U'?',
       SmallFileRead::Read, "", true},
      {"a file too large", CheckKind::WaitUntil, "/q1/e.txt", "", SmallFileRead::TooLarge, false, 0,
       SmallFileRead::TooLarge, ""},
      {"a read interrupted", CheckKind::Expect, "/q1/e.txt", "", SmallFileRead::Interrupted, false, 0,
       SmallFileRead::Interrupted, ""},
      {"a file it cannot parse", CheckKind::Expect, "/q1/e.txt", "\u00a7 bogus\n", SmallFileRead::Read, false, 0,
       SmallFileRead::Failed, "bogus"},
      {"two wildcards", CheckKind::Expect, "/q1/e.txt", "\u00a7 expect\nwildcard: *\n\u00a7 screen\nO*\n",
       SmallFileRead::Read, false, U'?', SmallFileRead::Failed, "--wildcard '?'"},
      {"a folder", CheckKind::Expect, dir, std::nullopt, SmallFileRead::Read, false, 0, SmallFileRead::Failed,
       "directory"},
      {"a new golden to write", CheckKind::Expect, "/q1/none/new.txt", std::nullopt, SmallFileRead::Read, true, 0,
       SmallFileRead::Read, "", true},
      {"text that is there", CheckKind::WaitFor, "OK", std::nullopt, SmallFileRead::Read, false, 0,
       SmallFileRead::Read, "", true},
      {"text that is not", CheckKind::WaitFor, "KO", std::nullopt, SmallFileRead::Read, false, 0,
       SmallFileRead::Read, "", false, "'KO' not seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckOptions options;
    options.kind = c.kind;
    options.with = c.with;
    options.shown = c.with;
    options.update = c.update;
    options.wildcard = c.wildcard;
    ScreenCheck check(options);
    std::vector<std::string> asked;
    std::string why;
    const SmallFileRead loaded = check.Load(
        [&](const std::string& path, std::size_t cap, std::string* bytes, std::string*) {
          asked.push_back(path);
          // The reader is told the most it may return, so an oversized file can be refused while
          // it is read.
          EXPECT_EQ(cap, kMaxExpectationBytes);
          if (c.file) *bytes = *c.file;
          return c.read;
        },
        &why);
    EXPECT_EQ(loaded, c.loaded);
    // Exactly one call with the path as given, or no call at all: a folder, a new golden and a
    // text to wait for are settled without the reader.
    EXPECT_EQ(asked, c.file ? std::vector<std::string>{c.with} : std::vector<std::string>{});
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // A load that ended otherwise leaves no expectation, so the row ends here.
    if (loaded != SmallFileRead::Read) continue;
    CheckResult result;
    EXPECT_EQ(check.Holds(Ok(), &result), c.holds);
    if (!c.holds) {
      const std::string said = c.kind == CheckKind::WaitFor ? check.Awaited() : check.Mismatch(result);
      EXPECT_NE(said.find(c.awaited), std::string::npos) << said;
    }
    if (c.update) {
      std::string summary;
      // With update set, a missing file passes Holds and its new contents come from the screen:
      // the two tile rows fold into the one line "OK".
      EXPECT_EQ(check.Updated(Ok(), &summary), "OK\n");
      EXPECT_FALSE(check.Holds(std::string("OK\n"))) << "there was no file to hold it";
    }
  }
}

TEST(ScreenCheck, AComparisonStoppedByItsDeadlineDoesNotPassAndNamesTheTimeout) {
  CheckOptions options;
  options.kind = CheckKind::Expect;
  options.with = "/q1/e.txt";
  options.shown = "/q1/e.txt";
  options.timeoutSeconds = 2.5;
  // The second argument is the stop question. It says yes from the first call, as a deadline
  // already past would.
  ScreenCheck check(options, [] { return true; });
  std::string why;
  // The file matches the screen, so only the stop can keep the check from passing below.
  ASSERT_EQ(check.Load([](const std::string&, std::size_t, std::string* bytes, std::string*) {
    *bytes = "OK\n";
    return SmallFileRead::Read;
  }, &why), SmallFileRead::Read);
  CheckResult result;
  EXPECT_FALSE(check.Holds(Ok(), &result));
  EXPECT_TRUE(result.cut);
  EXPECT_EQ(check.Mismatch(result),
            "the screen was not compared with /q1/e.txt to its end within the --timeout of 2.5 s");
}

}  // namespace
}  // namespace quorlen1
