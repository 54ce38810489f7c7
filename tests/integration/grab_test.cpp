// quorlen1-grab on a real line, as a user and a script meet it: signals end any
// capture at once and leave nothing half-written, outputs are whole or not there,
// the text reads as the board shows it, progress only on a terminal, and the
// messages name things once and plainly.
#include <grp.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/posix/posix_port.h"
#include "tests/integration/boards.h"
#include "tests/integration/process.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"
#include "screen/screen_kinds.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

using board::BoardConfig;
using Clock = std::chrono::steady_clock;
using testing::RunTool;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A fresh directory, removed with what it holds when this goes.
class TempDir {
 public:
  TempDir() {
    char dir[] = "/tmp/q1-grab-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~TempDir() {
    for (const std::string& name : Names()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Every name in it, hidden ones included, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// The header announces 255 x 255 and nothing follows: the word read may wait its
// whole time-out, 10 ms a byte of 130,050 (over 21 minutes).
BoardConfig Stalled() {
  BoardConfig config;
  config.reply = testing::MakeReply(86, 32, 255, 255);
  config.shortWords = 2 * 255 * 255;
  return config;
}

class Grab : public ::testing::Test {
 protected:
  board::Board& StartBoard(BoardConfig config) { return boards.Start(std::move(config)); }
  board::Board& Demo(const std::string& name, std::uint32_t baud = 0) {
    BoardConfig config;
    config.reply = board::DemoReply(*board::FindDemoScreen(name));
    config.baud = baud;
    return StartBoard(config);
  }
  // Until the board has taken a request, so that the capture is in its reads.
  static bool AwaitRequest(const board::Board& b) {
    const auto end = Clock::now() + std::chrono::milliseconds(testing::MarginMs(10000));
    while (b.Requests() == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return b.Requests() > 0;
  }
  testing::RunningBoards boards;
};

TEST_F(Grab, ASignalEndsAnyCaptureAtOnceLeavingNothingBehind) {
  struct Case {
    const char* what;
    int sig;
    bool watch;
  };
  const Case cases[] = {
      {"Ctrl+C in a stalled reply", SIGINT, false},
      {"SIGTERM in a stalled reply", SIGTERM, false},
      {"SIGHUP in a stalled reply", SIGHUP, false},
      {"Ctrl+C in --watch of a slow board", SIGINT, true},
      {"SIGTERM in --watch of a slow board", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "screen.png", "the old picture");
    WriteFile(dir / "reply.bin", "the old reply");
    // vga16 at 1200 baud: a reply takes 22 s to arrive.
    board::Board& b = c.watch ? Demo("vga16", 1200) : StartBoard(Stalled());
    std::vector<std::string> args = {Q1_GRAB_EXE};
    if (c.watch) {
      args.insert(args.end(), {"--watch", "1"});
    } else {
      args.insert(args.end(), {"-o", dir / "screen.png", "--raw", dir / "reply.bin"});
    }
    args.push_back(b.Path());
    testing::Background grab(args);
    ASSERT_TRUE(AwaitRequest(b));
    const auto sent = Clock::now();
    grab.Signal(c.sig);
    const int status = grab.Wait(5000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_EQ(status, 128 + c.sig);
    EXPECT_LT(took.count(), testing::MarginMs(1500)) << "ended " << took.count() << " ms after the signal";
    EXPECT_EQ(grab.ReadRest(200), "") << "no partial output on stdout";
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"reply.bin", "screen.png"}));
    EXPECT_EQ(ReadFile(dir / "screen.png"), "the old picture");
    EXPECT_EQ(ReadFile(dir / "reply.bin"), "the old reply");
    // The line is given back: another program can have it at once.
    PosixPortSystem ports;
    OpenError why;
    auto again = ports.CreateFile(b.Path(), &why);
    EXPECT_TRUE(again) << "still held: " << why.detail;
    if (again) again->CloseHandle();
  }
}

// The grab run by sh with lines before it (such as "trap '' HUP;"), exec'd so
// that the process is the grab's; its stderr goes to errFile.
testing::Background ShellGrab(const std::string& before, const std::vector<std::string>& args,
                              const std::string& errFile) {
  std::string command = before + " exec " + Q1_GRAB_EXE;
  for (const std::string& a : args) command += " '" + a + "'";
  return testing::Background({"/bin/sh", "-c", command + " 2>'" + errFile + "'"});
}

// Until the file holds a whole line (the status line on stderr: the capture is
// over and the outputs are being written).
bool AwaitLine(const std::string& path) {
  const auto end = Clock::now() + std::chrono::milliseconds(testing::MarginMs(10000));
  while (ReadFile(path).find('\n') == std::string::npos && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadFile(path).find('\n') != std::string::npos;
}

// A write that waits on a reader ends on a signal like a read: a stdout pipe
// nobody reads, a FIFO nobody has opened, a FIFO whose reader stopped reading.
TEST_F(Grab, ASignalEndsAWriteThatWaitsOnAReader) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "{}" is the directory, which holds the FIFO "out"
    bool openReader;                // the test opens the FIFO for reading and never reads
    int sig;
  };
  const Case cases[] = {
      // Cells of xga16 are far more than a pipe holds; stdout is a pipe the
      // test does not read.
      {"stdout into a full pipe", {"--demo=xga16", "--cells"}, false, SIGTERM},
      {"-o into a FIFO with no reader", {"--demo", "-o", "{}/out"}, false, SIGTERM},
      {"--raw into a FIFO with no reader", {"--demo", "--raw", "{}/out"}, false, SIGINT},
      {"-o into a FIFO whose reader stopped", {"--demo=xga16", "--scale=8", "-o", "{}/out"}, true,
       SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    const int reader = c.openReader ? open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.find("{}") != std::string::npos) a.replace(a.find("{}"), 2, dir.path());
      args.push_back(a);
    }
    const std::string err = "/tmp/q1-grab-err-" + std::to_string(getpid());
    testing::Background grab = ShellGrab("", args, err);
    ASSERT_TRUE(AwaitLine(err)) << "the capture did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait
    ASSERT_EQ(grab.Wait(0), -1) << "ended before the signal: " << ReadFile(err);
    const auto sent = Clock::now();
    grab.Signal(c.sig);
    EXPECT_EQ(grab.Wait(3000), 128 + c.sig) << "still waiting on the reader";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_LT(took.count(), testing::MarginMs(3000));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"}) << "a temporary file was left";
    struct stat st {};
    EXPECT_EQ(lstat((dir / "out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    if (reader >= 0) close(reader);
    std::remove(err.c_str());
  }
}

// --watch --json into a pipe that is read all along, ended by Ctrl+C at random
// moments: within a capture, between frames, and (a frame of xga16 being many
// times what a pipe holds) in the middle of a line's write. Every line the
// reader gets is a whole JSON document: a line begun is finished, and none is
// begun after the signal.
TEST_F(Grab, ASignalNeverCutsALineOfWatchJson) {
  board::Board& b = Demo("xga16");
  const unsigned seed = static_cast<unsigned>(std::time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, 900);
  for (int run = 0; run < 20; ++run) {
    const int delay = delayMs(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", Ctrl+C " + std::to_string(delay) + " ms after a frame");
    testing::Background watch({Q1_GRAB_EXE, "--watch", "0.1", "--json", b.Path()});
    const std::string first = watch.ReadLine(10000);
    ASSERT_FALSE(first.empty()) << "no first frame";
    std::string rest = watch.ReadRest(delay);
    watch.Interrupt();
    rest += watch.ReadRest(3000);
    EXPECT_EQ(watch.Wait(3000), 130);
    EXPECT_TRUE(rest.empty() || rest.back() == '\n') << "the last line is cut after " << rest.size() - rest.rfind('\n') - 1
                                                     << " bytes";
    std::istringstream lines(first + "\n" + rest);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << "line " << count << " is no JSON document (" << line.size() << " bytes)";
      EXPECT_EQ(doc["format"], "quorlen1-screen");
    }
  }
}

// A signal that was ignored when the grab started stays ignored (nohup; a
// background job of sh starts with SIGINT and SIGQUIT ignored), and the others
// still end it.
TEST_F(Grab, ASignalIgnoredAtStartStaysIgnored) {
  struct Case {
    const char* trap;
    int sig;
  };
  const Case cases[] = {{"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trap);
    const std::string err = "/tmp/q1-grab-err-" + std::to_string(getpid());
    testing::Background watch = ShellGrab(std::string("trap '' ") + c.trap + ";",
                                          {"--watch", "0.2", Demo("vga32").Path()}, err);
    ASSERT_NE(watch.ReadLine(10000).find("[1, Ctrl+C ends]"), std::string::npos);
    watch.Signal(c.sig);
    bool next = false;
    for (int lines = 0; lines < 100 && !next; ++lines) {
      next = watch.ReadLine(10000).find("[3, Ctrl+C ends]") != std::string::npos;
    }
    EXPECT_TRUE(next) << "the ignored signal ended it: status " << watch.Wait(1000);
    watch.Terminate();
    EXPECT_EQ(watch.Wait(3000), 128 + SIGTERM);
    std::remove(err.c_str());
  }
}

// Any other signal that would end the process gives the line back first and
// then ends it by that same signal, so that its parent sees how it ended.
TEST_F(Grab, AnyOtherEndingSignalGivesTheLineBackThenEndsByItself) {
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGRTMIN + 1};
  for (const int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    board::Board& b = StartBoard(Stalled());
    {
      // A line found cooked at 9600 baud with XON/XOFF, unlike the capture's.
      const int fd = open(b.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      termios t{};
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      t.c_iflag |= IXON | IXOFF;
      t.c_lflag |= ICANON | ECHO;
      cfsetospeed(&t, B9600);
      cfsetispeed(&t, B9600);
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
      close(fd);
    }
    termios before{};
    {
      const int fd = open(b.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(tcgetattr(fd, &before), 0);
      close(fd);
    }
    TempDir dir;
    testing::Background grab = ShellGrab("ulimit -c 0;", {"--text", b.Path()}, dir / "err");
    ASSERT_TRUE(AwaitRequest(b));
    grab.Signal(sig);
    ASSERT_GE(grab.Wait(3000), 0) << "did not end";
    const int status = grab.WaitStatus();
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": "
                                     << ReadFile(dir / "err");
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(grab.ReadRest(200), "");
    termios after{};
    {
      const int fd = open(b.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(tcgetattr(fd, &after), 0);
      close(fd);
    }
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // The next grab has the line: not refused as busy.
    const auto next = RunTool({Q1_GRAB_EXE, "--timeout", "0.3", b.Path()});
    EXPECT_EQ(next.err.find("busy"), std::string::npos) << next.err;
    EXPECT_EQ(next.err, "Error\nno whole reply within the --timeout of 0.3 s\n");
  }
}

// A file size limit passed while a file is written raises SIGXFSZ: the grab
// ends by it, as it would by default, but leaves no partial file behind.
TEST_F(Grab, PassingTheFileSizeLimitEndsByItsSignalLeavingNoPartialFile) {
  TempDir dir;
  WriteFile(dir / "screen.png", "the old picture");
  testing::Background grab = ShellGrab(
      "ulimit -c 0; ulimit -f 2;", {"--demo=xga16", "--scale=4", "-o", dir / "screen.png"},
      "/dev/null");
  ASSERT_GE(grab.Wait(20000), 0);
  const int status = grab.WaitStatus();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"screen.png"}) << "a partial file was left";
  EXPECT_EQ(ReadFile(dir / "screen.png"), "the old picture");
}

TEST_F(Grab, TimeoutBoundsTheWholeCapture) {
  board::Board& b = StartBoard(Stalled());
  const auto start = Clock::now();
  const auto r = RunTool({Q1_GRAB_EXE, "--timeout", "0.5", "--text", b.Path()});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error\nno whole reply within the --timeout of 0.5 s\n");
  EXPECT_EQ(r.out, "");
  EXPECT_GE(took.count(), 500);
  EXPECT_LT(took.count(), testing::BoundMs(500, 4500));
  // A bound the capture stays within changes nothing.
  const auto fine = RunTool({Q1_GRAB_EXE, "--timeout", "10", "--text", Demo("vga32").Path()});
  EXPECT_EQ(fine.exitCode, 0) << fine.err;
}

TEST_F(Grab, AFailedWriteToStdoutIsAnErrorWithItsReason) {
  const std::vector<std::vector<std::string>> cases = {{"--text"}, {"--tiles"}, {"--cells"}, {"-o", "-"}};
  for (const auto& output : cases) {
    SCOPED_TRACE(output[0]);
    std::string command = std::string("exec ") + Q1_GRAB_EXE + " --demo";
    for (const std::string& o : output) command += " " + o;
    const auto r = RunTool({"/bin/sh", "-c", command + " > /dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("quorlen1-grab: cannot write to stdout: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Grab, OutputFilesAreReplacedWholeOrNotAtAll) {
  struct Case {
    const char* what;
    std::string limit;         // shell lines before the run
    std::vector<std::string> args;  // "{}" is the directory
    std::string port;          // empty: the demo
    std::string reason;        // a line stderr must hold
  };
  const std::string missing = "/dev/q1-no-such-port";
  board::Board& silent = [&]() -> board::Board& {
    BoardConfig c = Stalled();
    c.silent = true;
    return StartBoard(c);
  }();
  const Case cases[] = {
      // A file size limit stands in for a full disk: writes fail with EFBIG.
      {"a picture on a full disk", "trap '' XFSZ; ulimit -f 2;", {"-o", "{}/screen.png"}, "",
       "quorlen1-grab: cannot write {}/screen.png: File too large"},
      {"raw bytes on a full disk", "trap '' XFSZ; ulimit -f 2;", {"--demo=xga16", "--raw", "{}/reply.bin"},
       "-", "quorlen1-grab: cannot write {}/reply.bin: File too large"},
      {"raw bytes from a port that did not open", "", {"--raw", "{}/reply.bin"}, missing,
       "cannot open " + missing + ": no such port"},
      {"a picture of a board that stays silent", "", {"-o", "{}/screen.png"}, silent.Path(),
       "no reply within the header time-out"},
      {"a picture into a folder that is not there", "", {"-o", "{}/none/screen.png"}, "",
       "quorlen1-grab: cannot write {}/none/screen.png: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto fill = [&dir](std::string s) {
      for (std::size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, dir.path());
      return s;
    };
    WriteFile(dir / "screen.png", "the old picture");
    WriteFile(dir / "reply.bin", "the old reply");
    std::string command = c.limit + " exec " + Q1_GRAB_EXE;
    if (c.port.empty()) command += " --demo=xga16";
    for (const std::string& a : c.args) command += " '" + fill(a) + "'";
    if (!c.port.empty() && c.port != "-") command += " '" + c.port + "'";
    const auto r = RunTool({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(fill(c.reason) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"reply.bin", "screen.png"}))
        << "a partial file was left";
    EXPECT_EQ(ReadFile(dir / "screen.png"), "the old picture");
    EXPECT_EQ(ReadFile(dir / "reply.bin"), "the old reply");
  }
  // And when all goes well the new file takes the old one's place.
  TempDir dir;
  WriteFile(dir / "reply.bin", "the old reply");
  const auto r = RunTool({Q1_GRAB_EXE, "--demo=vga32", "--raw", dir / "reply.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "reply.bin").size(), 4u + 2 * 40 * 15 + 256);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"reply.bin"});
}

// An output that names a FIFO, a device or a link is written through it, as a
// shell redirection would: replacing it with a new file would turn -o /dev/null
// into a picture in /dev and a link into a copy.
TEST_F(Grab, OutputsThatAreNotPlainFilesAreWrittenThroughNeverReplaced) {
  const std::size_t replySize = 4 + 2 * 40 * 15 + 256;
  struct Case {
    const char* what;
    std::string setup;   // shell lines; "{}" is the directory
    std::string option;  // writes into {}/out
    bool rootOnly;       // a device node can only be made as root
    int exitCode;
    std::string reason;  // a line stderr must hold, or empty
    mode_t type;         // what {}/out must still be
  };
  const Case cases[] = {
      {"a FIFO", "mkfifo {}/out; timeout 10 cat {}/out > {}/got 2>/dev/null &", "--raw", false, 0,
       "", S_IFIFO},
      {"a link to a file", "echo old > {}/got; ln -s got {}/out;", "--raw", false, 0, "", S_IFLNK},
      {"a link to a file not there yet", "ln -s got {}/out;", "--raw", false, 0, "", S_IFLNK},
      {"a device that takes everything", "mknod {}/out c 1 3;", "--raw", true, 0, "", S_IFCHR},
      {"a device that is always full", "mknod {}/out c 1 7;", "-o", true, 1,
       "quorlen1-grab: cannot write {}/out: No space left on device", S_IFCHR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0) continue;
    TempDir dir;
    auto fill = [&dir](std::string s) {
      for (std::size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, dir.path());
      return s;
    };
    const std::string command = fill(c.setup) + " " + Q1_GRAB_EXE + " --demo=vga32 " + c.option +
                                " '" + (dir / "out") + "'; rc=$?; wait; exit $rc";
    const auto r = RunTool({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (!c.reason.empty()) {
      EXPECT_NE(r.err.find(fill(c.reason) + "\n"), std::string::npos) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(lstat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << "the output was replaced";
    if (c.type != S_IFCHR) {
      EXPECT_EQ(ReadFile(dir / "got").size(), replySize);
    }
    std::vector<std::string> names = dir.Names();
    names.erase(std::remove(names.begin(), names.end(), "got"), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"out"}) << "a temporary file was left";
  }
}

// An output file named as long as the file system allows is written, and a file
// replaced keeps what it was: its permission bits and (root may give it back)
// its owner.
TEST_F(Grab, AFileReplacedKeepsItsNameLengthPermissionsAndOwner) {
  struct Case {
    const char* what;
    std::string option;
    std::string name;
    bool existing;
    mode_t mode;  // of the file replaced
    uid_t uid;    // its owner; -1: as made
  };
  const uid_t asMade = static_cast<uid_t>(-1);
  const Case cases[] = {
      {"a 240-byte name", "-o", std::string(236, 'p') + ".png", false, 0, asMade},
      {"a 255-byte name", "--raw", std::string(251, 'r') + ".bin", false, 0, asMade},
      {"a 255-byte name replaced", "--raw", std::string(255, 'r'), true, 0640, asMade},
      {"a private file", "--raw", "reply.bin", true, 0600, asMade},
      {"a private picture", "-o", "screen.png", true, 0600, asMade},
      {"a file others may write", "--raw", "reply.bin", true, 0666, asMade},
      {"another user's file", "--raw", "reply.bin", true, 0644, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.uid != asMade && geteuid() != 0) continue;
    TempDir dir;
    const std::string path = dir / c.name;
    if (c.existing) {
      WriteFile(path, "the old bytes");
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.uid != asMade) {
        ASSERT_EQ(chown(path.c_str(), c.uid, 65534), 0);
      }
    }
    // The usual umask would make a new file 0644.
    const auto r = RunTool({"/bin/sh", "-c",
                            std::string("umask 022; exec ") + Q1_GRAB_EXE + " --demo " + c.option +
                                " '" + path + "'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name});
    EXPECT_NE(ReadFile(path), "the old bytes");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      ADD_FAILURE() << "no file written";
      continue;
    }
    EXPECT_EQ(st.st_mode & 07777, c.existing ? c.mode : 0644);
    if (c.uid != asMade) {
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
}

// --raw - is the raw reply on stdout, as -o - is the picture: never a file
// named "-".
TEST_F(Grab, RawDashIsTheReplyOnStdout) {
  TempDir dir;
  const auto saved = RunTool({Q1_GRAB_EXE, "--demo=xga32", "--raw", dir / "reply.bin"});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const std::string in = "cd '" + dir.path() + "' && exec " + Q1_GRAB_EXE + " --demo=xga32 ";
  const auto r = RunTool({"/bin/sh", "-c", in + "--raw -"});
  const std::string reply = ReadFile(dir / "reply.bin");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(), reply.size());
  EXPECT_TRUE(r.out == reply) << "stdout is not the reply";
  // A picture file may go beside it.
  const auto both = RunTool({"/bin/sh", "-c", in + "--raw - -o screen.png"});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  EXPECT_TRUE(both.out == reply) << "stdout is not the reply";
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"reply.bin", "screen.png"}));
  const auto two = RunTool({"/bin/sh", "-c", in + "--raw - --text"});
  EXPECT_EQ(two.exitCode, 2);
  EXPECT_EQ(two.err, "quorlen1-grab: choose one of --raw and --text\nTry 'quorlen1-grab --help'.\n");
}

std::string TimeName(std::time_t t, const std::string& suffix) {
  char name[64];
  std::strftime(name, sizeof name, "quorlen1-%Y%m%d-%H%M%S", std::localtime(&t));
  return name + suffix + ".png";
}

TEST_F(Grab, PngNeverOverwritesAPictureTakenInTheSameSecond) {
  TempDir dir;
  // Pictures already taken in each of the next seconds, and a second one of each.
  const std::time_t now = std::time(nullptr);
  std::set<std::string> before;
  for (std::time_t t = now; t < now + 10; ++t) {
    for (const char* suffix : {"", "-2"}) {
      WriteFile(dir / TimeName(t, suffix), "taken before");
      before.insert(TimeName(t, suffix));
    }
  }
  const std::string run = "cd '" + dir.path() + "' && exec " + Q1_GRAB_EXE + " --demo --png";
  const auto first = RunTool({"/bin/sh", "-c", run});
  const auto second = RunTool({"/bin/sh", "-c", run});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  for (const std::string& name : before) EXPECT_EQ(ReadFile(dir / name), "taken before") << name;
  std::vector<std::string> added;
  for (const std::string& name : dir.Names()) {
    if (before.count(name) == 0) added.push_back(name);
  }
  ASSERT_EQ(added.size(), 2u) << "two pictures, none overwritten";
  // Both in one second: -3 and -4; in two: -3 of each.
  for (const std::string& name : added) {
    SCOPED_TRACE(name);
    const std::size_t dash = name.rfind('-');
    EXPECT_TRUE(name.compare(dash, std::string::npos, "-3.png") == 0 ||
                name.compare(dash, std::string::npos, "-4.png") == 0);
    EXPECT_TRUE(first.err.find("wrote " + name + "\n") != std::string::npos ||
                second.err.find("wrote " + name + "\n") != std::string::npos)
        << "the name written is the name said";
  }
}

// What a folder holds, links apart from the rest.
struct Entries {
  std::vector<std::string> links, others;
};

Entries EntriesOf(const TempDir& dir) {
  Entries e;
  for (const std::string& name : dir.Names()) {
    struct stat st {};
    if (lstat((dir / name).c_str(), &st) != 0) continue;
    (S_ISLNK(st.st_mode) ? e.links : e.others).push_back(name);
  }
  return e;
}

bool IsPng(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

// --png makes its names itself: one that a link planted in the folder has
// already (leading to a file elsewhere, or to a name not there yet, which a
// write through it would make) is passed over like a picture taken before,
// never written through; where every name it may take is one, it says so and
// writes nothing.
TEST_F(Grab, PngNeverWritesThroughALinkUnderANameItMayTake) {
  constexpr int kNames = 100;  // the plain name, then "-2" ... "-100"
  struct Case {
    const char* what;
    int linked;  // the names linked for each second, from the plain one on
  };
  const Case cases[] = {{"the first two names", 2}, {"every name it may take", kNames}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    WriteFile(elsewhere / "victim", "not yours");
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 10; ++t) {
      for (int n = 1; n <= c.linked; ++n) {
        const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
        const std::string to =
            n % 2 == 1 ? elsewhere / "victim" : elsewhere / ("new" + std::to_string(t) + suffix);
        ASSERT_EQ(symlink(to.c_str(), (dir / TimeName(t, suffix)).c_str()), 0);
      }
    }
    const auto r = RunTool(
        {"/bin/sh", "-c", "cd '" + dir.path() + "' && exec " + Q1_GRAB_EXE + " --demo --png"});
    EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"victim"}) << "written through a link";
    EXPECT_TRUE(ReadFile(elsewhere / "victim") == "not yours") << "written through a link";
    const Entries e = EntriesOf(dir);
    EXPECT_EQ(e.links.size(), 10u * static_cast<unsigned>(c.linked)) << "a planted link was replaced";
    if (c.linked < kNames) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(e.others.size(), 1u) << "one picture and nothing else";
      if (e.others.size() != 1) continue;
      const std::string& name = e.others[0];
      EXPECT_EQ(name.compare(name.size() - 6, 6, "-3.png"), 0) << name;
      EXPECT_TRUE(IsPng(ReadFile(dir / name)));
      EXPECT_NE(r.err.find("wrote " + name + "\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(e.others, std::vector<std::string>{}) << "nothing written, nothing left behind";
      const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      EXPECT_EQ(last.rfind("quorlen1-grab: cannot write quorlen1-", 0), 0u) << r.err;
      const std::string end = "-" + std::to_string(kNames) + ".png are taken\n";
      EXPECT_TRUE(last.size() > end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0)
          << r.err;
    }
  }
}

// Someone else in the folder may plant a link under the temporary file's name
// once it is picked, before the file is made (the preloaded shim does, just
// before the open): a file made new, or not at all, passes such a name over
// for a fresh one, so nothing goes through the link and the link is never
// what lands in place.
TEST_F(Grab, ATemporaryFileIsNeverWrittenThroughALinkPlantedUnderItsName) {
  struct Case {
    const char* what;
    std::vector<std::string> output;  // written in the folder
    bool toAFile;                     // the link leads to a file; else to a name not there yet
  };
  const Case cases[] = {
      {"a picture, the link to a file", {"-o", "screen.png"}, true},
      {"raw bytes, the link to a name not there yet", {"--raw", "reply.bin"}, false},
      {"a picture named by the time", {"--png"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    WriteFile(elsewhere / "victim", "not yours");
    const std::string to = elsewhere / (c.toAFile ? "victim" : "new");
    std::string command = "cd '" + dir.path() + "' && Q1_PLANT_AT=.part Q1_PLANT_TO='" + to +
                          "' LD_PRELOAD='" + Q1_PLANT_LINK_SHIM + "' exec " + Q1_GRAB_EXE +
                          " --demo=vga32";
    for (const std::string& o : c.output) command += " " + o;
    const auto r = RunTool({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"victim"}) << "written through the link";
    EXPECT_TRUE(ReadFile(elsewhere / "victim") == "not yours") << "written through a link";
    const Entries e = EntriesOf(dir);
    EXPECT_EQ(e.links.size(), 1u) << "the shim planted no link: this proves nothing";
    for (const std::string& link : e.links) {
      EXPECT_EQ(link.compare(link.size() - 5, 5, ".part"), 0) << "the link landed in place: " << link;
    }
    EXPECT_EQ(e.others.size(), 1u) << "the output, a plain file, and nothing else";
    if (e.others.size() != 1) continue;
    const std::string& name = e.others[0];
    if (c.output.size() > 1) {
      EXPECT_EQ(name, c.output[1]);
    }
    EXPECT_FALSE(ReadFile(dir / name).empty());
  }
}

TEST_F(Grab, TextShowsEachCharacterLineOnceAndTilesEveryRow) {
  struct Case {
    const char* screen;
    std::size_t textLines, tileRows;
  };
  std::vector<Case> cases = {{"vga16", 15, 30}, {"xga16", 24, 48}, {"vga32", 15, 15}, {"xga32", 24, 24}};
  // And every demo screen: a kind that folds its halves shows one line of two rows.
  for (const board::DemoScreen& s : board::DemoScreens()) {
    const TileKind* kind = FindTileKind(s.tileMode);
    ASSERT_NE(kind, nullptr) << s.name;
    const std::size_t perLine = kind->fold == TextFold::Halves ? 2 : 1;
    cases.push_back({s.name, (s.rows + perLine - 1) / perLine, s.rows});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    board::Board& b = Demo(c.screen);
    const auto text = RunTool({Q1_GRAB_EXE, "--text", b.Path()});
    const auto tiles = RunTool({Q1_GRAB_EXE, "--text", "--tiles", b.Path()});
    ASSERT_EQ(text.exitCode, 0);
    ASSERT_EQ(tiles.exitCode, 0);
    std::vector<std::string> textLines, tileLines;
    std::istringstream t(text.out), u(tiles.out);
    for (std::string line; std::getline(t, line);) textLines.push_back(line);
    for (std::string line; std::getline(u, line);) tileLines.push_back(line);
    ASSERT_EQ(textLines.size(), c.textLines);
    ASSERT_EQ(tileLines.size(), c.tileRows);
    // Each text line is the upper tile row of its character line.
    const std::size_t step = c.tileRows / c.textLines;
    for (std::size_t i = 0; i < textLines.size(); ++i) EXPECT_EQ(textLines[i], tileLines[i * step]);
  }
  // --watch folds the same way, and keeps every row with --tiles.
  for (const bool keepTiles : {false, true}) {
    SCOPED_TRACE(keepTiles ? "--watch --tiles" : "--watch");
    std::vector<std::string> args = {Q1_GRAB_EXE, "--watch", "0.2", Demo("vga16").Path()};
    if (keepTiles) args.push_back("--tiles");
    testing::Background watch(args);
    ASSERT_NE(watch.ReadLine(10000).find("[1, Ctrl+C ends]"), std::string::npos);
    std::size_t lines = 0;
    while (watch.ReadLine(10000).find("[2, Ctrl+C ends]") == std::string::npos && lines < 100) ++lines;
    EXPECT_EQ(lines, keepTiles ? 30u : 15u);
  }
}

// Runs the tool with stderr on a pseudo-terminal (stdout a pipe, dropped) and
// returns what the terminal received and the exit status.
std::pair<std::string, int> RunWithTerminalStderr(std::vector<std::string> args) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return {"", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(master);
    close(slave);
    std::vector<char*> argv = testing::Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  std::string seen;
  char buf[4096];
  for (;;) {
    const ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) break;  // EIO once the tool has closed its side
    seen.append(buf, static_cast<std::size_t>(k));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return {seen, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(Grab, ProgressOfALongReadOnlyOnATerminal) {
  // vga16 at 9600 baud: the 2,400-byte word block takes two and a half seconds.
  const std::string status = "Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16\n";
  const auto [terminal, code] = RunWithTerminalStderr({Q1_GRAB_EXE, Demo("vga16", 9600).Path()});
  EXPECT_EQ(code, 0);
  EXPECT_NE(terminal.find("\rword block: "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" of 2400 bytes, gives up in "), std::string::npos);
  EXPECT_EQ(terminal.find("\rheader"), std::string::npos) << "a header read never lasts a second";
  EXPECT_EQ(terminal.find('\n'), terminal.size() - 1) << "one line, redrawn in place";
  const std::string cleared = "\r\x1b[K" + status;
  ASSERT_GE(terminal.size(), cleared.size());
  EXPECT_EQ(terminal.substr(terminal.size() - cleared.size()), cleared)
      << "the progress line is cleared before the status line";

  const auto piped = RunTool({Q1_GRAB_EXE, Demo("vga16", 9600).Path()});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, status) << "no progress when stderr is no terminal";
}

// The look for bytes after the reply reads what it finds; that read is no block
// of the reply and shows no progress.
TEST_F(Grab, ProgressShowsOnlyTheBlocksOfTheReply) {
  BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
  config.trailing = 300;
  const auto [terminal, code] = RunWithTerminalStderr({Q1_GRAB_EXE, StartBoard(config).Path()});
  EXPECT_EQ(code, 1);
  EXPECT_NE(terminal.find("\rcolour block: 256 of 256 bytes"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find(" of 300 bytes"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("\nError\nbytes after the reply (300 within"), std::string::npos)
      << terminal;
}

TEST_F(Grab, MessagesNameThingsOncePlainly) {
  struct Case {
    std::string port;
    std::string reason;
  };
  const Case cases[] = {
      {"/tmp", "/tmp: a directory, not a serial port"},
      {"/dev/q1-\x1b[2J\x07", "cannot open /dev/q1-\\x1B[2J\\x07: no such port"},
      {"/dev/q1-new\nline", "cannot open /dev/q1-new\\nline: no such port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto r = RunTool({Q1_GRAB_EXE, "--text", c.port});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error\n" + c.reason + "\n");
  }
  const auto r = RunTool({Q1_GRAB_EXE, "--demo", "-o", "/tmp/q1-none/x\x1b.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\nquorlen1-grab: cannot write /tmp/q1-none/x\\x1B.png: No such file or "
                       "directory\n"),
            std::string::npos)
      << r.err;
}

// The group hint only where joining the group would open the device. Package
// builds run as an ordinary user, CI as root: root hands the terminal to root:tty
// and runs the command as a user who is neither; an ordinary user keeps the
// terminal (the pty is their own) and takes the owner's bits away, so that only
// its group could open it.
TEST_F(Grab, TheGroupHintOnlyForADeviceItsGroupMayOpen) {
  const bool root = geteuid() == 0;
  const char* setpriv = "/usr/bin/setpriv";
  if (root) {
    ASSERT_EQ(access(setpriv, X_OK), 0) << "setpriv (util-linux) is needed under root";
  }
  BoardConfig config;
  config.reply = testing::MakeReply(86, 32, 2, 2);
  const std::string port = StartBoard(config).Path();
  struct stat st {};
  ASSERT_EQ(stat(port.c_str(), &st), 0);
  if (root) {
    ASSERT_EQ(chown(port.c_str(), 0, 5), 0);  // root:tty, as a terminal is
  }
  struct stat owned {};
  ASSERT_EQ(stat(port.c_str(), &owned), 0);
  ASSERT_NE(owned.st_gid, 0u) << "a terminal of root's group: no hint could help";
  const group* g = getgrgid(owned.st_gid);
  ASSERT_NE(g, nullptr) << "the terminal's group " << owned.st_gid << " has no name";
  const std::string hint = std::string(" (hint: add yourself to the `") + g->gr_name + "` group)";
  const struct {
    mode_t mode;
    bool hinted;
  } cases[] = {
      {static_cast<mode_t>(root ? 0660 : 0060), true},
      {static_cast<mode_t>(root ? 0600 : 0000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(chmod(port.c_str(), c.mode), 0);
    std::vector<std::string> command = {Q1_GRAB_EXE, port};
    if (root) command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    const auto r = RunTool(command);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error\ncannot open " + port + ": permission denied" + (c.hinted ? hint : "") + "\n");
  }
  chmod(port.c_str(), st.st_mode & 07777);
  if (root) chown(port.c_str(), st.st_uid, st.st_gid);
}

}  // namespace
}  // namespace quorlen1
