// quorlen1-grab judges every reply it reads: a reply has no framing, so a line
// out of step (the tail of an earlier reply, a stray byte, noise) can fill the
// three reads with a screen the board never showed. Such a screen must end as
// an Error, never exit 0; --accept-any takes a board of another kind as it is.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <termios.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/boards.h"
#include "tests/integration/line_peer.h"
#include "tests/integration/process.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"
#include "screen/screen_kinds.h"

namespace quorlen1 {
namespace {

using board::BoardConfig;
using testing::LinePeer;
using testing::RunTool;
using testing::ToolResult;

std::vector<std::uint8_t> Vga16() { return board::DemoReply(*board::FindDemoScreen("vga16")); }

// A run the command refused after the exchange had read a whole reply: its
// status line first, then "Error" and the reason.
bool Refused(const ToolResult& r) {
  return r.exitCode == 1 && r.err.rfind("Cols= ", 0) == 0 &&
         r.err.find("\nError\n") != std::string::npos;
}

class Judged : public ::testing::Test {
 protected:
  // The demo screen's text, as an accepted capture prints it.
  static std::string GoodText() {
    const ToolResult r = RunTool({Q1_GRAB_EXE, "--demo=vga16", "--text"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    return r.out;
  }
  testing::RunningBoards boards;
};

// A board that stops mid-reply and sends the rest just after the next request:
// that capture drains a quiet line (the pause), asks, and finds the old tail
// where its header should be. Run as a user retries: until one exits 0.
TEST_F(Judged, ARetryAfterAPauseMidReplyNeverTakesTheOldTail) {
  const std::vector<std::uint8_t> reply = Vga16();
  const std::vector<std::uint8_t> head(reply.begin(), reply.begin() + 1040);
  const std::vector<std::uint8_t> tail(reply.begin() + 1040, reply.end());
  LinePeer line([&](LinePeer& p) {
    if (!p.AwaitRequest()) return;
    for (;;) {
      if (!p.Send(head)) return;
      const bool asked = p.AwaitRequest(3000);
      if (!p.Sleep(20) || !p.Send(tail)) return;
      if (!asked && !p.AwaitRequest()) return;
    }
  });
  ASSERT_FALSE(line.Path().empty());
  const std::string good = GoodText();
  int refused = 0;
  for (int attempt = 1; attempt <= 6; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const ToolResult r = RunTool({Q1_GRAB_EXE, "--text", line.Path()});
    if (r.exitCode == 0) {
      EXPECT_TRUE(r.out == good) << "exit 0 with a wrong screen: " << r.err;
      break;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "") << "no output after an Error";
    if (Refused(r)) ++refused;
  }
  EXPECT_GT(refused, 0) << "no capture read the old tail as a reply";
}

// A 0x00 right after the request (a USB adapter, a board resetting): the header
// is read one byte early and the real reply is still arriving after the
// colour block the exchange thinks it has.
TEST_F(Judged, AStrayByteBeforeTheReplyIsAnErrorAndRawKeepsEveryByte) {
  std::vector<std::uint8_t> sent = {0x00};
  const std::vector<std::uint8_t> reply = Vga16();
  sent.insert(sent.end(), reply.begin(), reply.end());
  LinePeer line([&](LinePeer& p) {
    while (p.AwaitRequest()) {
      if (!p.Send(sent)) return;
    }
  });
  ASSERT_FALSE(line.Path().empty());
  const std::string raw = "/tmp/q1-stray-" + std::to_string(getpid()) + ".bin";
  const std::string picture = "/tmp/q1-stray-" + std::to_string(getpid()) + ".png";
  for (const char* output : {"--text", "--cells"}) {
    SCOPED_TRACE(output);
    const ToolResult r =
        RunTool({Q1_GRAB_EXE, output, "-o", picture, "--raw", raw, line.Path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << "output after an Error";
    EXPECT_NE(access(picture.c_str(), F_OK), 0) << "a picture was written";
    // Type 0, tile mode 86 (16x32), 0x10 columns, 0x28 rows: a screen never sent.
    EXPECT_EQ(r.err,
              "Cols= 16, Rows= 40, BytesRead=1536, Type=Unknown, Mode=16x32\nError\n"
              "bytes after the reply (1121 within 50 ms of the colour block): the screen was "
              "probably misframed - another program or a restarting board on the line; its "
              "header is none a board sends (unknown display type 0 (0x00))\n");
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> kept{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    EXPECT_TRUE(kept == sent) << "--raw keeps what was read and what followed: " << kept.size()
                              << " bytes of " << sent.size();
  }
  std::remove(raw.c_str());
  std::remove(picture.c_str());
}

// Bursts of noise with gaps over 50 ms: the drain finds a quiet gap, and the
// next burst fills the reads. A fixed seed, a bounded number of captures.
TEST_F(Judged, NoiseBetweenQuietGapsNeverMakesAScreen) {
  LinePeer line([](LinePeer& p) {
    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> size(500, 20000), gap(60, 200), byte(0, 255);
    for (;;) {
      std::vector<std::uint8_t> burst(static_cast<std::size_t>(size(rng)));
      for (std::uint8_t& b : burst) b = static_cast<std::uint8_t>(byte(rng));
      if (!p.Send(burst) || !p.Sleep(gap(rng))) return;
    }
  });
  ASSERT_FALSE(line.Path().empty());
  int refused = 0;
  for (int capture = 1; capture <= 24; ++capture) {
    SCOPED_TRACE("capture " + std::to_string(capture));
    const ToolResult r = RunTool({Q1_GRAB_EXE, "--text", line.Path()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "output after an Error";
    if (Refused(r)) ++refused;
  }
  EXPECT_GT(refused, 0) << "the noise never made a whole reply: the line is not as meant";
}

// The judgment in watch mode: a refused reply is an Error frame, and the watch
// goes on.
TEST_F(Judged, WatchShowsARefusedReplyAsAnErrorFrame) {
  BoardConfig config;
  config.reply = Vga16();
  config.trailing = 5;
  testing::Background watch({Q1_GRAB_EXE, "--watch", "0.2", boards.Start(config).Path()});
  for (int frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(watch.ReadLine(10000), "Error   [" + std::to_string(frame) + ", Ctrl+C ends]");
    EXPECT_EQ(watch.ReadLine(), "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16");
    EXPECT_EQ(watch.ReadLine(), "bytes after the reply (5 within 50 ms of the colour block): the "
                                "screen was probably misframed - another program or a restarting "
                                "board on the line");
  }
}

// What each rule refuses, and what --accept-any takes as the exchange read it: a
// header of any kind, never bytes after the reply.
TEST_F(Judged, AcceptAnyTakesAHeaderOfAnyKindButNothingAfterTheReply) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    std::uint32_t trailing;
    std::string status;
    std::string reason;  // without --accept-any
    bool anyTakes;
  };
  const std::string other =
      "; the screen was probably misframed, or the board is of another kind (--accept-any takes "
      "its reply)";
  // A tile mode no board sends, and the ones it does, from the table.
  int unknownMode = 8;
  while (FindTileKind(unknownMode) != nullptr) ++unknownMode;
  char unknownByte[32];
  std::snprintf(unknownByte, sizeof unknownByte, "%d (0x%02X)", unknownMode, static_cast<unsigned>(unknownMode));
  std::string modes;
  for (const TileKind& k : kTileKinds) {
    modes += (modes.empty() ? ": a board sends " : " or ") + std::to_string(k.code) + " (" + k.name + " tiles)";
  }
  const Case cases[] = {
      {"display type 'v'", testing::MakeReply(118, 16, 3, 2), 0,
       "Cols= 3, Rows= 2, BytesRead=268, Type=Unknown, Mode=16x16",
       "unknown display type 118 (0x76): a board sends 86 (VGA) or 88 (XGA)" + other, true},
      {"display type 0", testing::MakeReply(0, 32, 2, 1), 0,
       "Cols= 2, Rows= 1, BytesRead=260, Type=Unknown, Mode=16x32",
       "unknown display type 0 (0x00): a board sends 86 (VGA) or 88 (XGA)" + other, true},
      {"a tile mode no board sends", testing::MakeReply(86, static_cast<std::uint8_t>(unknownMode), 2, 2), 0,
       "Cols= 2, Rows= 2, BytesRead=264, Type=VGA, Mode=16x32",
       std::string("unknown tile mode ") + unknownByte + modes + other, true},
      {"a tile map too wide for VGA", testing::MakeReply(86, 16, 41, 2), 0,
       "Cols= 41, Rows= 2, BytesRead=420, Type=VGA, Mode=16x16",
       "41 x 2 tiles do not fit VGA's 640x480 picture in 16x16 tiles (at most 40 x 30)" + other,
       true},
      {"one byte after an XGA reply", testing::MakeReply(88, 32, 4, 3), 1,
       "Cols= 4, Rows= 3, BytesRead=280, Type=XGA, Mode=16x32",
       "bytes after the reply (1 within 50 ms of the colour block): the screen was probably "
       "misframed - another program or a restarting board on the line",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = c.reply;
    config.trailing = c.trailing;
    const std::string port = boards.Start(config).Path();
    const ToolResult refused = RunTool({Q1_GRAB_EXE, "--cells", port});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, c.status + "\nError\n" + c.reason + "\n");
    EXPECT_EQ(refused.out, "");

    const ToolResult taken = RunTool({Q1_GRAB_EXE, "--cells", "--accept-any", port});
    if (!c.anyTakes) {
      EXPECT_EQ(taken.exitCode, 1);
      EXPECT_EQ(taken.err, refused.err);
      continue;
    }
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_EQ(taken.err, c.status + "\n");
    // Every cell of the screen is listed, after the table's header line.
    const auto lines = std::count(taken.out.begin(), taken.out.end(), '\n');
    EXPECT_EQ(lines, 1 + c.reply[2] * c.reply[3]);
  }
}

// The board seen misframed under --watch: every third reply stalls 400 ms at
// the same byte, so the next capture's drain could find its 50 ms of quiet
// inside the stall and read the old tail as a header (xga32 stalled after byte
// 1576 was read as a VGA screen of 32 x 48). The replies between are whole, so
// the watch does accept frames, and every one it accepts is the board's own
// screen.
TEST_F(Judged, AWatchOfABoardThatStallsMidReplyNeverShowsAnotherScreen) {
  const std::vector<std::uint8_t> reply = board::DemoReply(*board::FindDemoScreen("xga32"));
  constexpr std::size_t kStallAt = 1576;
  LinePeer line([&](LinePeer& p) {
    const std::vector<std::uint8_t> head(reply.begin(), reply.begin() + kStallAt);
    const std::vector<std::uint8_t> tail(reply.begin() + kStallAt, reply.end());
    for (unsigned n = 0; p.AwaitRequest(); ++n) {
      if (!p.Send(head) || (n % 3 == 0 && !p.Sleep(400)) || !p.Send(tail)) return;
    }
  });
  ASSERT_FALSE(line.Path().empty());
  const ToolResult good = RunTool({Q1_GRAB_EXE, "--demo=xga32", "--json"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  testing::Background watch({Q1_GRAB_EXE, "--watch", "0.3", "--json", line.Path()});
  int frames = 0, accepted = 0;
  // A frame takes about a second (a stalled reply, a drain of at most 500 ms of
  // quiet, the header's time-out): ten are allowed for, a bounded count of them.
  for (; frames < 16; ++frames) {
    const std::string frame = watch.ReadLine(10000);
    ASSERT_FALSE(frame.empty()) << "no frame " << frames + 1;
    if (frame.find("\"accepted\":true") == std::string::npos) continue;
    ++accepted;
    EXPECT_TRUE(frame + "\n" == good.out) << "frame " << frames + 1 << " is another screen: "
                                          << frame.substr(0, 200);
  }
  EXPECT_EQ(frames, 16);
  EXPECT_GT(accepted, 0) << "no frame was accepted: the check above never ran";
  watch.Interrupt();
}

// A watch holds its line from frame to frame: another program finds it locked
// while the watch runs (and another quorlen1-grab is served by the watch, the
// cells of a capture of its own), a frame that went wrong gives it back, and
// the end of the watch (Ctrl+C, SIGTERM) leaves it as it was found, free for
// the next.
TEST_F(Judged, AWatchHoldsItsLineBetweenFramesAndGivesItBackAtTheEnd) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    BoardConfig config;
    config.reply = Vga16();
    const std::string port = boards.Start(config).Path();
    const auto settings = [&port] {
      termios t{};
      const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(tcgetattr(fd, &t), 0);
      ::close(fd);
      return t;
    };
    const termios before = settings();
    const ToolResult direct = RunTool({Q1_GRAB_EXE, "--cells", port});
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    // A frame takes under half a second: most of each second is between frames.
    testing::Background watch({Q1_GRAB_EXE, "--watch", "1", port});
    ASSERT_EQ(watch.ReadLine(10000).rfind("Cols= 40, Rows= 30", 0), 0u);
    for (int look = 0; look < 8; ++look) {
      SCOPED_TRACE("look " + std::to_string(look));
      // Marked exclusive, the line opens only to root, where the lock still
      // says it is taken.
      const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        EXPECT_EQ(errno, EBUSY) << "the line is neither marked nor locked: " << std::strerror(errno);
      } else {
        EXPECT_EQ(geteuid(), 0u) << "the watch left its line open to others";
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the watch left its line unlocked";
        ::close(fd);
      }
      const ToolResult other = RunTool({Q1_GRAB_EXE, "--cells", port});
      EXPECT_EQ(other.exitCode, 0) << other.err;
      EXPECT_EQ(other.out, direct.out);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    watch.Signal(sig);
    EXPECT_EQ(watch.Wait(3000), 128 + sig);
    const termios after = settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    const ToolResult next = RunTool({Q1_GRAB_EXE, "--cells", port});
    EXPECT_EQ(next.exitCode, 0) << next.err;
  }
}

// A watch whose frame went wrong lets the line go: another program may take it
// before the next frame, which then waits its turn as any capture would.
TEST_F(Judged, AWatchLetsTheLineGoAfterAFrameThatWentWrong) {
  BoardConfig config;
  config.reply = Vga16();
  config.trailing = 3;  // every reply is refused
  const std::string port = boards.Start(config).Path();
  testing::Background watch({Q1_GRAB_EXE, "--watch", "0.5", port});
  ASSERT_EQ(watch.ReadLine(10000).rfind("Error", 0), 0u);
  // Somewhere in the half second between frames the line is free.
  bool free = false;
  for (int look = 0; look < 20 && !free; ++look) {
    const ToolResult other = RunTool({Q1_GRAB_EXE, "--accept-any", "--cells", port});
    free = other.err.find("busy") == std::string::npos;
  }
  EXPECT_TRUE(free) << "the line stayed held after an Error frame";
  watch.Interrupt();
}

}  // namespace
}  // namespace quorlen1
