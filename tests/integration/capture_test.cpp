// Whole captures over real pseudo-terminals: the termios port talking to the
// emulated board, every outcome of a click and the snapshot it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "capture/exchange.h"
#include "tests/support/status_host.h"
#include "platform/posix/posix_port.h"
#include "tests/support/fake_port.h"
#include "tests/integration/boards.h"
#include "emulator/board.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

using board::Board;
using board::BoardConfig;

// Configures emulated boards, runs clicks against them through Capture, and checks the outcome,
// the text and repaint flag left in the host, and the snapshot. The snapshot and the link stay in
// the fixture, so a later capture in the same test starts from what the one before left there.
// Expected builds the wanted snapshot by laying a chosen number of reply bytes over an earlier
// one, which describes complete and cut-short replies alike.
struct Click {
  CaptureOutcome outcome;
  std::string status;
  bool repaint = false;
  long long ms = 0;
};

using Host = quorlen1::testing::StatusHost;

class CaptureOverPty : public ::testing::Test {
 protected:
  // The reference has to outlast later starts: LargestScreenThenASmallerOne starts a second board
  // before it captures from the first.
  Board& StartBoard(BoardConfig config) { return boards.Start(std::move(config)); }
  Click Capture(const std::string& port) {
    Host host;
    const auto start = std::chrono::steady_clock::now();
    Click c;
    c.outcome = RunCapture(ports, link, port, snap, host);
    c.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
               .count();
    c.status = host.status;
    c.repaint = host.repaint;
    // Checked here so that every test using Capture gets it; being non-fatal, it still lets the
    // click be returned.
    EXPECT_EQ(host.assertions, 0);
    return c;
  }
  static ScreenSnapshot Old() { return testing::EarlierSnapshot(); }
  // The snapshot a reply fills, with only the first got bytes of the word block
  // (and of the colour block) landed on top of what was there.
  static ScreenSnapshot Expected(const std::vector<std::uint8_t>& reply, std::size_t wordBytes,
                                 std::size_t colorBytes) {
    ScreenSnapshot s = Old();
    s.displayType = reply[0];
    s.tileMode = reply[1];
    s.cols = reply[2];
    s.rows = reply[3];
    // resize keeps the earlier words that fit and zeroes added ones, so words the reply never
    // reached still hold what a partial read should leave. This must come before the copy, which
    // needs the room.
    s.words.resize(static_cast<std::size_t>(s.cols * s.rows));
    // Copies bytes, not words, so an odd count is allowed: 29 replaces 14 whole words and one byte
    // of the fifteenth. wordBytes must not exceed 2 * cols * rows.
    std::memcpy(s.words.data(), reply.data() + 4, wordBytes);
    // The offset uses the full word block even when wordBytes is smaller. For 5x3 tiles the
    // colours start at 4 + 30 = 34.
    std::memcpy(s.colors.data(), reply.data() + 4 + 2 * s.words.size(), colorBytes);
    return s;
  }
  static void ExpectSame(const ScreenSnapshot& got, const ScreenSnapshot& want) {
    EXPECT_EQ(got.displayType, want.displayType);
    EXPECT_EQ(got.tileMode, want.tileMode);
    EXPECT_EQ(got.cols, want.cols);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.words, want.words);
    EXPECT_EQ(got.colors, want.colors);
  }

  PosixPortSystem ports;
  CommLink link;
  // Shared by all captures of one test; gtest builds a new fixture, and so a new snapshot, for
  // each test.
  ScreenSnapshot snap;
  testing::RunningBoards boards;
};

TEST_F(CaptureOverPty, DemoScreenIsAccepted) {
  BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  Board& b = StartBoard(config);
  const Click c = Capture(b.Path());
  EXPECT_TRUE(c.outcome.accepted());
  // BytesRead leaves out the four header bytes: 40 * 30 words make 2400 bytes, plus 256 of
  // colours.
  EXPECT_EQ(c.status, "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16");
  EXPECT_TRUE(c.repaint);
  EXPECT_EQ(c.outcome.bytesWritten, 6u);
  ExpectSame(snap, Expected(config.reply, 2400, 256));
  EXPECT_EQ(b.Requests(), 1u);
  EXPECT_FALSE(link.m_hComm);
}

// Linux starts every tty with XON/XOFF on. A reply full of 0x11 and 0x13 bytes
// must still arrive whole: the raw line turns software flow control off.
TEST_F(CaptureOverPty, RepliesFullOfXonAndXoffBytesArriveWhole) {
  BoardConfig config;
  config.reply = {86, 16, 4, 2};
  // Fills the 16 word bytes of a 4x2 screen. The two moduli vary the pairs: k = 0 to 3 gives 11
  // 13, 13 11, 11 11 and 13 13, in hex.
  for (int k = 0; k < 8; ++k) {
    config.reply.push_back(k % 2 ? 0x13 : 0x11);
    config.reply.push_back(k % 3 ? 0x11 : 0x13);
  }
  for (int j = 0; j < 256; ++j) config.reply.push_back(j % 2 ? 0x13 : 0x11);
  Board& b = StartBoard(config);
  {
    const int fd = ::open(b.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Set explicitly rather than relying on the system's defaults. The settings belong to the
    // terminal, not to this descriptor, so the capture's own open meets them.
    t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
  }
  const Click c = Capture(b.Path());
  EXPECT_TRUE(c.outcome.accepted()) << c.outcome.got << " of " << c.outcome.expected;
  ExpectSame(snap, Expected(config.reply, 16, 256));
  // And the line goes back with its software flow control on, as it was found.
  const int fd = ::open(b.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios after{};
  EXPECT_EQ(tcgetattr(fd, &after), 0);
  ::close(fd);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

// Every way a reply can fail, and the snapshot each one leaves.
TEST_F(CaptureOverPty, FailedReadsLeaveTheSnapshotAsFarAsTheReplyGot) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 5, 3);  // 30 word bytes
  struct Case {
    const char* what;
    void (*fault)(BoardConfig&);
    CaptureStep step;
    // Counted within the block that failed, not from the start of the reply.
    std::uint32_t got;
    bool repaint;
    std::size_t wordBytes, colorBytes;  // of the new reply in the snapshot; ~0: untouched
  };
  // Differs from 0, where the header has landed and the new size applies although no word byte
  // came.
  constexpr std::size_t kUntouched = ~std::size_t{0};
  // Pause positions count from the start of the reply: 4 + 30 + 100 stops 100 bytes into the
  // colours, which is the count expected in got.
  const Case cases[] = {
      {"no answer", [](BoardConfig& c) { c.silent = true; }, CaptureStep::HeaderRead, 0, true,
       kUntouched, 0},
      {"3 header bytes", [](BoardConfig& c) { c.shortHeader = true; }, CaptureStep::HeaderRead, 3,
       true, kUntouched, 0},
      {"word block 1 short", [](BoardConfig& c) { c.shortWords = 1; }, CaptureStep::WordRead, 29,
       false, 29, 0},
      {"no word bytes", [](BoardConfig& c) { c.shortWords = 30; }, CaptureStep::WordRead, 0, false,
       0, 0},
      {"300 ms pause in the words", [](BoardConfig& c) { c.pauseAt = 4 + 11; c.pauseMs = 300; },
       CaptureStep::WordRead, 11, false, 11, 0},
      {"colour block 1 short", [](BoardConfig& c) { c.shortColors = 1; }, CaptureStep::ColorRead,
       255, false, 30, 255},
      {"300 ms pause in the colours",
       [](BoardConfig& c) { c.pauseAt = 4 + 30 + 100; c.pauseMs = 300; }, CaptureStep::ColorRead,
       100, false, 30, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = reply;
    c.fault(config);
    Board& b = StartBoard(config);
    // Without this reset, bytes landed by the previous case would remain, while Expected always
    // starts from Old().
    snap = Old();
    const Click click = Capture(b.Path());
    EXPECT_EQ(click.outcome.step, c.step);
    EXPECT_EQ(click.outcome.got, c.got);
    EXPECT_FALSE(click.outcome.readFailed) << "a time-out is a short read, not a failed one";
    EXPECT_EQ(click.status, "Error");
    EXPECT_EQ(click.repaint, c.repaint);
    EXPECT_LT(click.ms, testing::BoundMs(300, 4700)) << "the longest wait here is a 300 ms pause";
    EXPECT_FALSE(link.m_hComm);
    // Must be tested before calling Expected, which would pass this huge value to memcpy as a
    // length.
    if (c.wordBytes == kUntouched) {
      ExpectSame(snap, Old());
    } else {
      ExpectSame(snap, Expected(reply, c.wordBytes, c.colorBytes));
    }
  }
}

TEST_F(CaptureOverPty, ShortPausesInsideABlockAreBridged) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(88, 32, 20, 10);
  struct Case {
    const char* what;
    std::int64_t at;
  };
  // Each pause falls in the middle of its block: 20x10 tiles take 400 word bytes, so the colours
  // start at 404 and their middle is 532.
  const Case cases[] = {{"in the header", 2}, {"in the words", 4 + 200}, {"in the colours", 4 + 400 + 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = reply;
    config.pauseAt = c.at;
    config.pauseMs = 20;
    Board& b = StartBoard(config);
    const Click click = Capture(b.Path());
    EXPECT_TRUE(click.outcome.accepted());
    EXPECT_EQ(click.status, "Cols= 20, Rows= 10, BytesRead=656, Type=XGA, Mode=16x32");
    ExpectSame(snap, Expected(reply, 400, 256));
  }
}

TEST_F(CaptureOverPty, TrailingBytesAreIgnoredNowAndAtTheNextClick) {
  BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 8, 4);
  config.trailing = 300;
  Board& b = StartBoard(config);
  // The second round shows that the 300 extra bytes of the first are not taken for the next
  // reply's header.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Click click = Capture(b.Path());
    EXPECT_TRUE(click.outcome.accepted());
    ExpectSame(snap, Expected(config.reply, 64, 256));
  }
  EXPECT_EQ(b.Requests(), 2u);
}

TEST_F(CaptureOverPty, LargestScreenThenASmallerOne) {
  BoardConfig big;
  // The largest size the one-byte header fields can hold: 255 * 255 words are 130050 bytes, and
  // 256 colour bytes make the 130306 in the status.
  big.reply = testing::MakeReply(255, 0, 255, 255, 0x0102, 0xCAFEF00Du);
  BoardConfig small;
  small.reply = testing::MakeReply(86, 16, 4, 2);
  Board& first = StartBoard(big);
  Board& second = StartBoard(small);

  Click click = Capture(first.Path());
  EXPECT_TRUE(click.outcome.accepted());
  EXPECT_EQ(click.status, "Cols= 255, Rows= 255, BytesRead=130306, Type=Unknown, Mode=16x32");
  ExpectSame(snap, Expected(big.reply, 2 * 255 * 255, 256));

  click = Capture(second.Path());
  EXPECT_TRUE(click.outcome.accepted());
  // The same snapshot held 65025 words after the first click, so it must shrink and not just be
  // overwritten at its start.
  EXPECT_EQ(snap.words.size(), 8u);
  ExpectSame(snap, Expected(small.reply, 16, 256));
}

TEST_F(CaptureOverPty, ThePortIsFreeAgainAfterEveryClick) {
  BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 2, 2);
  // Makes the click fail in the words, with 7 of 8 bytes sent, so the release is checked on the
  // error path.
  config.shortWords = 1;
  Board& b = StartBoard(config);
  EXPECT_FALSE(Capture(b.Path()).outcome.accepted());
  OpenError why;
  auto port = ports.CreateFile(b.Path(), &why);
  EXPECT_TRUE(port) << "still held after a failed click";
  if (port) port->CloseHandle();
}

}  // namespace
}  // namespace quorlen1
