// The emulated board's pieces: what each fault makes of a reply, how requests are
// found in a noisy stream, what the demo screens contain, and the pty board as a
// line: it loses nothing the PC has not read, and at a baud sends no byte before
// its time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "capture/exchange.h"
#include "screen/glyph.h"
#include "screen/screen_kinds.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"
#include "tests/support/time_margin.h"

namespace quorlen1::board {
namespace {

// The 4 x 3 reply is 4 header bytes, 12 two-byte words (24) and a 256-byte colour block, 284 in
// all. Each case sets faults on a fresh config, and the expected length shows which block the cut
// falls in and that nothing follows a cut.
TEST(AnswerBytes, FaultsCutTheReplyWhereTheySay) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 4, 3);  // 24 word bytes
  ASSERT_EQ(reply.size(), 4u + 24 + 256);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to a plain function pointer, and a row can
    // change more than one field.
    void (*fault)(BoardConfig&);
    std::size_t length;
  };
  // Cutting the words also drops the colour block behind them: 1 byte short leaves 4 + 23, not
  // 283. A count beyond the block, 1000 against 24, stops at the header instead of running below
  // it. Trailing bytes go out only after a whole reply, so shortColors 1 with trailing 9 gives
  // 283, not 292.
  const Case cases[] = {
      {"whole", [](BoardConfig&) {}, 284},
      {"short header", [](BoardConfig& c) { c.shortHeader = true; }, 3},
      {"words 1 short", [](BoardConfig& c) { c.shortWords = 1; }, 4 + 23},
      {"no words at all", [](BoardConfig& c) { c.shortWords = 1000; }, 4},
      {"colours 5 short", [](BoardConfig& c) { c.shortColors = 5; }, 4 + 24 + 251},
      {"trailing 9", [](BoardConfig& c) { c.trailing = 9; }, 284 + 9},
      {"trailing after a cut reply", [](BoardConfig& c) { c.shortColors = 1; c.trailing = 9; }, 283},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = reply;
    c.fault(config);
    const std::vector<std::uint8_t> out = AnswerBytes(config);
    ASSERT_EQ(out.size(), c.length);
    // With trailing bytes the output is longer than the reply, 293 against 284, so only the shared
    // length is compared; going by the output's length would read past the end of the reply.
    const std::size_t common = std::min(out.size(), reply.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(common), reply.begin()));
  }
}

// The size comes from the columns and rows in the header, not from the length of the saved bytes:
// 2 x 2 tiles make 4 + 8 + 256 = 268, and the 50 bytes appended after that are left out.
TEST(AnswerBytes, ASavedReplyLongerThanItsHeaderSaysEndsAtTheColourBlock) {
  BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 2, 2);
  config.reply.insert(config.reply.end(), 50, 0x77);
  EXPECT_EQ(AnswerBytes(config).size(), 4u + 8 + 256);
}

// A request is seven bytes, the code 0xF5 and then "Screen", matched with its case. The scanner
// takes one byte at a time and must survive noise and false starts without losing the real request
// behind them.
TEST(RequestScanner, FindsEveryWholeRequestAndNothingElse) {
  const std::string req = std::string("\xF5") + "Screen";
  struct Case {
    const char* what;
    std::string stream;
    int requests;
  };
  // A 0xF5 in the middle of a match has to begin a new match, not just end the old one. In "broken
  // then whole" the second 0xF5 arrives where 'e' was due, and in the repeated case the last of
  // three counts. The cut-off case holds six of the seven bytes, so nothing is reported.
  const Case cases[] = {
      {"one", req, 1},
      {"two back to back", req + req, 2},
      {"garbage first", "xyz\x01" + req, 1},
      {"broken then whole", "\xF5Scr" + req, 1},
      {"request code repeated", "\xF5\xF5\xF5" + req.substr(1), 1},
      {"text without code", "Screen", 0},
      {"wrong case", "\xF5screen", 0},
      {"cut off", req.substr(0, 6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scanner keeps its place between bytes, so each case gets a new one; otherwise a
    // half-matched request could carry over into the next stream.
    RequestScanner scanner;
    int found = 0;
    // Feed answers true on the byte that completes a request, so the sum of its answers is the
    // number of requests.
    for (char ch : c.stream) found += scanner.Feed(static_cast<std::uint8_t>(ch)) ? 1 : 0;
    EXPECT_EQ(found, c.requests);
  }
}

TEST(DemoReply, EveryScreenIsAWholeStatusScreen) {
  struct Case {
    std::string name;
    int type, mode, cols, rows;
  };
  // The screens a board sends, by name, and one for every pair of kinds, filling
  // the display's picture in whole tiles.
  std::vector<Case> cases = {
      {"vga16", 86, 16, 40, 30},
      {"vga32", 86, 32, 40, 15},
      {"xga16", 88, 16, 64, 48},
      {"xga32", 88, 32, 64, 24},
  };
  for (const DisplayKind& d : kDisplayKinds) {
    for (const TileKind& t : kTileKinds) {
      const DemoScreen* of = nullptr;
      for (const DemoScreen& s : DemoScreens()) {
        if (s.displayType == d.code && s.tileMode == t.code) {
          EXPECT_EQ(of, nullptr) << "two demo screens of " << d.name << " in " << t.name;
          of = &s;
        }
      }
      ASSERT_NE(of, nullptr) << "no demo screen of " << d.name << " in " << t.name;
      const TileGrid grid = WholeTiles(d, t);
      cases.push_back({of->name, d.code, t.code, grid.cols, grid.rows});
    }
  }
  EXPECT_EQ(DemoScreens().size(), kDisplayKinds.size() * kTileKinds.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DemoScreen* screen = FindDemoScreen(c.name);
    ASSERT_NE(screen, nullptr);
    const std::vector<std::uint8_t> r = DemoReply(*screen);
    ASSERT_EQ(r.size(), ReplyBytes(static_cast<unsigned>(c.cols), static_cast<unsigned>(c.rows)));
    EXPECT_EQ(r[0], c.type);
    EXPECT_EQ(r[1], c.mode);
    EXPECT_EQ(r[2], c.cols);
    EXPECT_EQ(r[3], c.rows);
    std::set<int> codes;
    int lowerHalves = 0, pairGlyphs = 0;
    std::set<int> pairs;
    for (std::size_t k = 0; k < static_cast<std::size_t>(c.cols * c.rows); ++k) {
      const auto w = static_cast<std::uint16_t>(r[4 + 2 * k] | (r[5 + 2 * k] << 8));
      codes.insert(CharCode(w));
      lowerHalves += IsLowerHalf(w) ? 1 : 0;
      pairGlyphs += IsPairGlyphCode(CharCode(w)) ? 1 : 0;
      pairs.insert(ColorPair(w));
    }
    EXPECT_EQ(codes.size(), 256u) << "the character table shows every code";
    EXPECT_GT(pairGlyphs, 0);
    EXPECT_GE(pairs.size(), 32u) << "every colour pair appears";
    // Tiles of two rows a character (16x16) show each line as an upper and a lower half.
    const TileKind* kind = FindTileKind(c.mode);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(lowerHalves, kind->rowsPerLine == 2 ? c.cols * c.rows / 2 : 0);
  }
  EXPECT_EQ(FindDemoScreen("VGA16"), nullptr);
  EXPECT_EQ(FindDemoScreen(""), nullptr);
}

// Every byte on the PC's side of the terminal until want are there, or what came
// before the time ran out.
std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t want) {
  std::vector<std::uint8_t> got;
  // A steady clock keeps the limit right if the system time is changed during the test.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::MarginMs(5000));
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms wait lets the loop look at the deadline again when nothing arrives. A timeout and
    // a poll error are treated alike: try again until the time is up.
    if (poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t k = ::read(fd, buf, sizeof buf);
    // The whole chunk is kept even if it goes past want, so surplus bytes that come with the last
    // read show up in the caller's size check.
    if (k > 0) got.insert(got.end(), buf, buf + k);
  }
  return got;
}

// Polls the board's request count every 10 ms until it reaches n or the time is up. The count is
// read once more at the end, so a request counted just as the time ran out still passes.
bool AwaitRequests(const Board& b, unsigned n) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::MarginMs(5000));
  while (b.Requests() < n && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return b.Requests() >= n;
}

// As on a real line, what the PC has not read yet stays there until it reads
// it: an earlier answer ahead of the next one, and an answer longer than the
// terminal holds however late the PC comes for the rest.
TEST(PtyBoard, LosesNothingThePcHasNotRead) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;  // 2 x 2 tiles, or more than the terminal holds (40 kB)
    int requests;
    int readAfterMs;  // nothing taken meanwhile
  };
  // The second reply is 4 + 2 x 20000 + 256 = 40260 bytes, so the board has to hold back what does
  // not fit for the 3 seconds nobody reads.
  const Case cases[] = {
      {"a second request before the first answer is read", testing::MakeReply(86, 16, 2, 2), 2, 200},
      {"an answer longer than the terminal holds, read late", testing::MakeReply(86, 16, 200, 100), 1,
       3000},
  };
  const std::uint8_t request[] = {0xF5, 'S', 'c', 'r', 'e', 'e', 'n'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = c.reply;
    std::string error;
    std::unique_ptr<Board> b = Board::Open(config, &error);
    ASSERT_TRUE(b) << error;
    b->Start();
    // O_NOCTTY keeps the board's terminal from becoming the test's controlling terminal.
    const int fd = ::open(b->Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> want;
    // Nothing is read inside this loop, so with two requests the first answer is still waiting
    // when the second is asked for. The expected bytes are the answers joined in request order.
    for (int i = 0; i < c.requests; ++i) {
      ASSERT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
      // A small answer is all sent before the board reads the next request.
      ASSERT_TRUE(AwaitRequests(*b, static_cast<unsigned>(i + 1)));
      want.insert(want.end(), c.reply.begin(), c.reply.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.readAfterMs));
    const std::vector<std::uint8_t> got = ReadUpTo(fd, want.size());
    // Size and content are checked apart: a loss shows as two numbers, and the comparison below
    // yields a bool, so a failure does not print 40 kB of bytes.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the bytes are not the answers in order";
    ::close(fd);
  }
}

// At a chosen baud no byte reaches the PC before its time on a real line: byte
// i not before the request + i * 10 / baud (a start bit, 8 data bits and a
// stop bit a byte), and a byte after a pause not before the pause has passed
// too, however the board cuts the answer into writes; nor does the answer come
// much later than the line's own time. Every read is timestamped as it
// returns, and its last byte is the one with the least time to spare. The
// request's time is a bound no scheduling can move: a reader woken late for
// the first byte would make a clock taken from it late, and every later byte
// look early.
TEST(PtyBoard, NoByteArrivesBeforeItsTimeAtTheBaud) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    std::vector<std::uint8_t> reply;
    std::int64_t pauseAt;  // -1: none
  };
  const Case cases[] = {
      {"115200 baud, 80 x 60 tiles (9,864 bytes, 0.86 s)", 115200, testing::MakeReply(86, 16, 80, 60), -1},
      {"19200 baud, 20 x 10 tiles (660 bytes, 0.34 s)", 19200, testing::MakeReply(88, 32, 20, 10), -1},
      {"19200 baud, 200 ms after the header", 19200, testing::MakeReply(88, 32, 20, 10), 4},
  };
  constexpr std::uint32_t kPauseMs = 200;
  using Clock = std::chrono::steady_clock;
  const std::uint8_t request[] = {0xF5, 'S', 'c', 'r', 'e', 'e', 'n'};
  // One answer read as it comes: how little time its bytes had to spare (the
  // least of arrival - due, over every read's last byte), where, and how long
  // it took from the request to the last byte.
  struct Reading {
    std::vector<std::uint8_t> got;
    double leastSpareNs = 1e18;
    std::size_t leastAt = 0;
    double tookMs = 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double byteNs = 10.0 * 1e9 / c.baud;
    const double lineNs = byteNs * static_cast<double>(c.reply.size()) + (c.pauseAt < 0 ? 0 : kPauseMs * 1e6);
    const auto readOnce = [&]() {
      Reading r;
      BoardConfig config;
      config.reply = c.reply;
      config.baud = c.baud;
      config.pauseAt = c.pauseAt;
      config.pauseMs = c.pauseAt < 0 ? 0 : kPauseMs;
      std::string error;
      std::unique_ptr<Board> b = Board::Open(config, &error);
      EXPECT_TRUE(b) << error;
      if (!b) return r;
      b->Start();
      const int fd = ::open(b->Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      if (fd < 0) return r;
      EXPECT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
      const Clock::time_point start = Clock::now();
      Clock::time_point last{};
      const auto end = Clock::now() + std::chrono::nanoseconds(static_cast<long long>(lineNs)) +
                       std::chrono::milliseconds(testing::MarginMs(5000));
      while (r.got.size() < c.reply.size() && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[4096];
        const ssize_t k = ::read(fd, buf, sizeof buf);
        const Clock::time_point now = Clock::now();
        if (k <= 0) continue;
        last = now;
        r.got.insert(r.got.end(), buf, buf + k);
        // Due no earlier than the request's time plus its place on the line
        // (and the pause, for a byte after it): the board cannot start before
        // the request has reached it, so a byte before that is early whatever
        // the scheduler did to the board or to this reader.
        const std::size_t i = r.got.size() - 1;
        const double due = static_cast<double>(i) * byteNs +
                           (c.pauseAt >= 0 && i >= static_cast<std::size_t>(c.pauseAt) ? kPauseMs * 1e6 : 0);
        const double spare = std::chrono::duration<double, std::nano>(now - start).count() - due;
        if (spare < r.leastSpareNs) {
          r.leastSpareNs = spare;
          r.leastAt = i;
        }
      }
      ::close(fd);
      r.tookMs = std::chrono::duration<double, std::milli>(last - start).count();
      return r;
    };
    // The request's time is taken once its write returns, which may be a
    // moment after the board has it. A board that sends a piece when its
    // first byte may leave is early by almost a piece (4.2 ms at 19200 baud,
    // 4.9 ms at 115200), and one that does not wait out the pause by 200 ms.
    const double jitterNs = std::min(1e6, 2e5 * testing::Slowdown());
    const Reading answer = readOnce();
    EXPECT_TRUE(answer.got == c.reply) << "got " << answer.got.size() << " of " << c.reply.size() << " bytes";
    EXPECT_GE(answer.leastSpareNs, -jitterNs) << "byte " << answer.leastAt << " arrived "
                                            << -answer.leastSpareNs / 1000.0 << " us before its time";
    EXPECT_LT(answer.tookMs, lineNs / 1e6 + static_cast<double>(testing::MarginMs(250)))
        << "the answer is far slower than the line";
  }
}

TEST(ParseScript, ReadsEachStepAndRefusesWhatItCannotDoNamingTheLine) {
  const ReadWhole read = [](const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
    if (path != "r.bin") {
      *why = "No such file or directory";
      return false;
    }
    *bytes = {1, 2, 3};
    return true;
  };
  std::vector<ScriptStep> steps;
  std::string why;
  ASSERT_TRUE(ParseScript("# boots\n0 silent\n0.5 show reply r.bin\n1 write 2 3 OK \xC3\xA9\n\n"
                          "2 answer\n2.5 reboot 300 # the line drops\n3 noise 12\n9 end\n",
                          read, &steps, &why))
      << why;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[1].reply, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<int>{steps[2].row, steps[2].col}), (std::vector<int>{2, 3}));
  EXPECT_EQ(steps[2].text, "OK \xE9") << "one device code a character";
  EXPECT_EQ(steps[4].count, 300u);
  EXPECT_DOUBLE_EQ(steps[4].at, 2.5);
  const struct {
    const char* script;
    std::string why;
  } bad[] = {
      {"soon silent\n", "line 1: a step starts with its time in seconds, not 'soon'"},
      {"2 silent\n1 answer\n", "line 2: the steps go in time order; this one is before the one above"},
      {"0 show demo vga99\n", "line 1: unknown demo screen 'vga99' (known: " + DemoScreenNames() + ")"},
      {"0 show reply none.bin\n", "line 1: cannot read none.bin: No such file or directory"},
      {"0 write 2 OK\n", "line 1: write takes ROW COL TEXT"},
      {"0 write 2 3 \xE2\x96\x81\n", "line 1: write's text has a character beyond the device's 256 codes"},
      {"0 reboot\n", "line 1: reboot takes the milliseconds the line is down"},
      {"0 dance\n", "line 1: unknown step 'dance' (show, write, silent, answer, reboot, noise, end)"},
      {"0 silent now\n", "line 1: 'now' after the step"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.script);
    EXPECT_FALSE(ParseScript(b.script, read, &steps, &why));
    EXPECT_EQ(why, b.why);
  }
}

TEST(WriteOnReply, WritesCodesInEachCellsOwnColoursBothHalvesIn16x16Tiles) {
  std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 4, 4);
  // The cell at row 0, col 1 in colour set 3.
  reply[4 + 2] = 0x00;
  reply[4 + 3] = 3 << 3;
  ASSERT_TRUE(WriteOnReply(reply, 0, 1, "AB\x80"));
  // Reads a cell back from its two bytes, low byte first. The 4 is the reply's column count and
  // must change with the MakeReply call above.
  auto word = [&](int row, int col) {
    const std::size_t at = 4 + 2 * static_cast<std::size_t>(row * 4 + col);
    return static_cast<unsigned>(reply[at] | (reply[at + 1] << 8));
  };
  // Bit 0 of the code is stored in bit 10, because bit 0 of the word marks the lower half. So 0x41
  // becomes 0x400 | 0x40, and with set 3 (0x1800) the word is 0x1C40.
  EXPECT_EQ(word(0, 1), (3u << 11) | (1u << 10) | 0x40u) << "'A' (0x41), its colour set kept";
  // The mask 0x7FF drops the colour bits, as this test sets the colour of cell (0, 1) alone.
  EXPECT_EQ(word(1, 1) & 0x7FFu, (1u << 10) | 0x40u | 1u) << "the lower half below it";
  EXPECT_EQ(word(0, 3) & 0x7FFu, 0x80u) << "the last column; the rest clipped";
  // The header still promises 4 x 4 tiles, which need 4 + 32 + 256 = 292 bytes, so a reply cut to
  // 10 bytes is refused.
  std::vector<std::uint8_t> cut(reply.begin(), reply.begin() + 10);
  EXPECT_FALSE(WriteOnReply(cut, 0, 0, "A"));
  // Noise never holds a request's first byte, and is the same each time.
  EXPECT_EQ(NoiseBytes(500), NoiseBytes(500));
  // The long run gives the check weight: a value turning up once in 256 bytes would be expected
  // about 20 times in 5000.
  for (std::uint8_t b : NoiseBytes(5000)) EXPECT_NE(b, kRequestCode);
}

}  // namespace
}  // namespace quorlen1::board
