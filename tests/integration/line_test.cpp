// The line as a user meets it beyond one clean reply: an earlier reply still
// arriving, pauses between blocks, a capture interrupted mid-reply, a line held
// by another program's lock file, and the user's own terminal. Over real
// pseudo-terminals with the emulated board, and through quorlen1-grab where the
// user would see it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "capture/exchange.h"
#include "tests/support/status_host.h"
#include "platform/posix/posix_port.h"
#include "tests/contract/pty_peer.h"
#include "tests/integration/boards.h"
#include "tests/integration/process.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

using board::Board;
using board::BoardConfig;
using testing::RunTool;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using Host = quorlen1::testing::StatusHost;

bool GetTermios(const std::string& path, termios& t) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = tcgetattr(fd, &t) == 0;
  ::close(fd);
  return ok;
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Asks a board for its screen as another program would, and goes.
void RequestFrom(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::uint8_t request[] = {0xF5, 'S', 'c', 'r', 'e', 'e', 'n'};
  ASSERT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
  ::close(fd);
}


class Line : public ::testing::Test {
 protected:
  Board& StartBoard(BoardConfig config) { return boards.Start(std::move(config)); }
  testing::RunningBoards boards;
};

// A grab killed mid-reply leaves a slow board sending the rest of it. The next
// grab must not read that rest as a reply of its own and report a wrong screen
// as a good one: the line never goes quiet, so it ends with Error.
TEST_F(Line, ReplyStillArrivingIsNeverTakenForTheNextOne) {
  BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));  // 2660 bytes: 22 s at 1200 baud
  config.baud = 1200;
  Board& b = StartBoard(config);
  // The killed grab's exclusive mark outlives it here (the board keeps its end
  // of the pty open), where on a real line it goes with the last close. Only root
  // may open a terminal so marked: a descriptor opened before the mark is set
  // clears it, as an ordinary user (a package build) may.
  const int before = ::open(b.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(before, 0);
  {
    testing::Background first({Q1_GRAB_EXE, b.Path(), "--text"});
    const auto end = Clock::now() + std::chrono::milliseconds(testing::MarginMs(10000));
    while (b.Requests() == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(b.Requests(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the reply
    ASSERT_EQ(first.Wait(0), -1) << "the first grab was meant to be killed mid-reply";
    first.Signal(SIGKILL);
    ASSERT_EQ(first.Wait(3000), 128 + SIGKILL);
  }
  ASSERT_EQ(ioctl(before, TIOCNXCL), 0);
  ::close(before);
  const auto start = Clock::now();
  const auto r = RunTool({Q1_GRAB_EXE, b.Path(), "--text"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error\nthe line never went quiet: another program or a board still sending\n");
  EXPECT_EQ(r.out, "");
  EXPECT_LT(MsSince(start), testing::BoundMs(2000, 8000)) << "a quiet line is awaited 2 s";
  EXPECT_EQ(b.Requests(), 1u) << "the request went out on a busy line";
}

// Each read's interval timer starts at its own first byte, so a pause longer
// than the interval time-out between two blocks is no gap inside one.
TEST_F(Line, PauseLongerThanTheIntervalAtABlockBoundaryIsAccepted) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(88, 32, 20, 10);  // 400 word bytes
  struct Case {
    const char* what;
    std::int64_t at;
  };
  for (const Case& c : {Case{"after the header", 4}, Case{"after the word block", 4 + 400}}) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.reply = reply;
    config.pauseAt = c.at;
    config.pauseMs = 300;  // six interval time-outs; well inside both totals
    Board& b = StartBoard(config);
    PosixPortSystem ports;
    CommLink link;
    ScreenSnapshot snap;
    Host host;
    const CaptureOutcome o = RunCapture(ports, link, b.Path(), snap, host);
    EXPECT_TRUE(o.accepted()) << "failed at step " << static_cast<int>(o.step) << " with " << o.got
                              << " of " << o.expected;
    EXPECT_EQ(host.status, "Cols= 20, Rows= 10, BytesRead=656, Type=XGA, Mode=16x32");
    ASSERT_EQ(snap.words.size(), 200u);
    EXPECT_EQ(snap.words[199], static_cast<std::uint16_t>(0x1E41 + 199 * 7));
    EXPECT_EQ(snap.colors[63], 0x11223344u + 63 * 0x01010101u);
  }
}

// An interrupt ends a capture at once wherever it waits, with Error, and the
// line goes back as it was found and is free for the next one.
TEST_F(Line, InterruptEndsTheCaptureAtOnceAndGivesTheLineBack) {
  struct Case {
    const char* what;
    CaptureStep step;
    void (*setup)(BoardConfig&);
    bool requestFirst;  // another program's request keeps the board sending
  };
  const Case cases[] = {
      // 255 x 255 announced, then silence: the word read alone may wait 1300 s.
      {"in the word read", CaptureStep::WordRead,
       [](BoardConfig& c) {
         c.reply = testing::MakeReply(86, 16, 255, 255);
         c.pauseAt = 4;
         c.pauseMs = 60000;
       },
       false},
      {"while waiting for a quiet line", CaptureStep::QuietLine,
       [](BoardConfig& c) {
         c.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
         c.baud = 1200;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    c.setup(config);
    Board& b = StartBoard(config);
    {
      const int fd = ::open(b.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      termios t{};
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      t.c_iflag |= IXON | IXOFF;
      cfsetospeed(&t, B9600);
      cfsetispeed(&t, B9600);
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
      ::close(fd);
    }
    termios before{};
    ASSERT_TRUE(GetTermios(b.Path(), before));
    if (c.requestFirst) RequestFrom(b.Path());

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    PosixPortSystem ports;
    ports.InterruptOn(pipeFds[0]);
    CommLink link;
    ScreenSnapshot snap;
    Host host;
    Clock::time_point interruptedAt{};
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      interruptedAt = Clock::now();
      const char byte = 1;
      EXPECT_EQ(::write(pipeFds[1], &byte, 1), 1);
    });
    const CaptureOutcome o = RunCapture(ports, link, b.Path(), snap, host);
    const Clock::time_point ended = Clock::now();
    signaller.join();
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(host.status, kErrorStatus);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - interruptedAt).count(),
              testing::MarginMs(1000))
        << "the capture went on after the interrupt";
    termios after{};
    ASSERT_TRUE(GetTermios(b.Path(), after));
    EXPECT_TRUE(SameTermios(after, before)) << "the line was not given back as found";
    PosixPortSystem next;
    auto port = next.CreateFile(b.Path());
    EXPECT_TRUE(port) << "the line stayed taken";
    if (port) port->CloseHandle();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
  }
}

// Another program's UUCP lock file of a live process: the grab names the holder
// and sends nothing.
TEST_F(Line, GrabNamesTheHolderOfALockFile) {
  BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 2, 2);
  Board& b = StartBoard(config);
  char dirTmpl[] = "/tmp/q1-lock-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTmpl));
  const std::string dir = dirTmpl;
  const std::string lock = dir + "/LCK.." + b.Path().substr(b.Path().rfind('/') + 1);
  const pid_t holder = getppid();  // alive while the test runs
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
  std::ofstream(lock) << text;
  ASSERT_EQ(setenv("QUORLEN1_LOCK_DIRS", dir.c_str(), 1), 0);
  const auto r = RunTool({Q1_GRAB_EXE, b.Path(), "--text"});
  unsetenv("QUORLEN1_LOCK_DIRS");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error\ncannot open " + b.Path() + ": busy, held by PID " +
                       std::to_string(holder) + " (lock file " + lock + ")\n");
  EXPECT_EQ(b.Requests(), 0u);
  std::remove(lock.c_str());
  rmdir(dir.c_str());
}

// The grab run in a terminal and pointed at that terminal, by its name or as
// /dev/tty: refused before a byte is written, its settings untouched.
TEST_F(Line, GrabLeavesItsOwnTerminalAlone) {
  testing::PtyPair term(false);  // a user's own terminal: cooked, echoing
  ASSERT_TRUE(term.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(term.slave(), &before), 0);
  for (const std::string& name : {term.path(), std::string("/dev/tty")}) {
    SCOPED_TRACE(name);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      const int tty = ::open(term.path().c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(100);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(errPipe[1], 2);
      execl(Q1_GRAB_EXE, Q1_GRAB_EXE, name.c_str(), "--text", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(errPipe[1]);
    std::string err;
    char buf[256];
    ssize_t k = 0;
    while ((k = ::read(errPipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(k));
    ::close(errPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "Error\n" + name + ": your own terminal, not a serial port\n");
    EXPECT_EQ(::read(term.master(), buf, sizeof buf), -1) << "the terminal got bytes";
    termios after{};
    ASSERT_EQ(tcgetattr(term.slave(), &after), 0);
    EXPECT_TRUE(SameTermios(after, before)) << "the terminal's settings changed";
  }
}

}  // namespace
}  // namespace quorlen1
