// quorlen1-grab as a person meets it at a console: --watch redrawn in a real
// terminal (tmux) with nothing of an earlier frame left on the screen, a path
// that cannot be opened named with its reason, a start with the standard
// descriptors closed, and the lock-file folders a user may name.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/integration/boards.h"
#include "tests/integration/process.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RunTool;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory; what a test puts in it is removed with it.
class Scratch {
 public:
  Scratch() {
    char dir[] = "/tmp/q1-console-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~Scratch() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (std::remove(it->c_str()) != 0) rmdir(it->c_str());
    }
    rmdir(path_.c_str());
  }
  // A name in it, removed at the end.
  std::string Name(const std::string& name) {
    made_.push_back(path_ + "/" + name);
    return made_.back();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> made_;
};

// A screen in 16x32 tiles (no rows folded) of plain ASCII letters, row by row.
std::vector<std::uint8_t> LettersReply(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> r = {86, 32, static_cast<std::uint8_t>(rows[0].size()),
                                 static_cast<std::uint8_t>(rows.size())};
  for (const std::string& row : rows) {
    for (char ch : row) {
      // The character code's low bit is bit 10 of the word; bit 0 is the lower half.
      const auto code = static_cast<unsigned char>(ch);
      const auto w = static_cast<std::uint16_t>((code & 0xFE) | ((code & 1u) << 10));
      r.push_back(static_cast<std::uint8_t>(w & 0xFF));
      r.push_back(static_cast<std::uint8_t>(w >> 8));
    }
  }
  for (int i = 0; i < 64 * 4; ++i) r.push_back(i % 4 == 1 ? 0xFC : 0);
  return r;
}

std::string FindTmux() {
  for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// A tmux server of its own (private socket) running one command in a pane of a
// fixed size; the server, and with it the command, ends when this goes.
class Tmux {
 public:
  Tmux(const std::string& socket, int width, int height, const std::string& command)
      : tmux_(FindTmux()), socket_(socket) {
    if (tmux_.empty()) return;
    const auto r = RunTool({tmux_, "-u", "-f", "/dev/null", "-S", socket_, "new-session", "-d",
                            "-x", std::to_string(width), "-y", std::to_string(height), command});
    started_ = r.exitCode == 0;
    startError_ = r.err;
  }
  ~Tmux() {
    if (started_) RunTool({tmux_, "-S", socket_, "kill-server"});
  }
  bool started() const { return started_; }
  const std::string& startError() const { return startError_; }

  // The pane as shown, one string per terminal row (trailing blanks dropped).
  std::vector<std::string> Pane() {
    const auto r = RunTool({tmux_, "-S", socket_, "capture-pane", "-p"});
    std::vector<std::string> rows;
    std::istringstream in(r.out);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
  }

 private:
  std::string tmux_;
  std::string socket_;
  bool started_ = false;
  std::string startError_;
};

// What a frame of these lines shows on a terminal width columns wide and height
// rows high: each line over as many rows as it takes, the rest blank. The frame
// number in a status line is written '#'.
std::vector<std::string> Shown(const std::vector<std::string>& lines, std::size_t width,
                               std::size_t height) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    for (std::size_t from = 0; from == 0 || from < line.size(); from += width) {
      rows.push_back(line.substr(from, width));
    }
  }
  rows.resize(height);
  return rows;
}

std::string Numberless(const std::string& row) {
  static const std::regex frame(R"(\[[0-9]+, Ctrl\+C ends\])");
  return std::regex_replace(row, frame, "[#, Ctrl+C ends]");
}

// The processes that have path open, "PID command" each: on a shared machine
// another program may hold a test's terminal (what "busy" says).
std::string HoldersOf(const std::string& path) {
  std::string holders;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return holders;
  while (const dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) continue;
    bool holds = false;
    while (const dirent* f = readdir(d)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) holds = true;
    }
    closedir(d);
    if (holds) {
      std::string cmd = ReadFile("/proc/" + pid + "/cmdline");
      for (char& c : cmd) c = c == '\0' ? ' ' : c;
      holders += pid + " " + cmd + "\n";
    }
  }
  closedir(proc);
  return holders;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += "|" + r + "|\n";
  return s;
}

TEST(GrabWatchOnATerminal, EachFrameLeavesNothingOfTheOneBefore) {
  ASSERT_FALSE(FindTmux().empty()) << "tmux is needed (scripts/bootstrap native)";
  constexpr std::size_t kWidth = 80, kHeight = 12;
  testing::RunningBoards boards;
  board::BoardConfig big, small;
  // 48 words: a word block whose read may last over a second, so each capture
  // of it shows its progress on stderr, on the row below the frame.
  const std::vector<std::string> bigRows = {"ABCDEFGHIJKL", "MNOPQRSTUVWX", "YZabcdefghij",
                                            "klmnopqrstuv"};
  big.reply = LettersReply(bigRows);
  small.reply = LettersReply({"ghij", "klmn"});
  board::BoardConfig spoiled = big;  // the big screen's reply, cut short in its words
  spoiled.shortWords = 56;
  const std::string bigPath = boards.Start(big).Path();
  const std::string smallPath = boards.Start(small).Path();
  const std::string spoiledPath = boards.Start(spoiled).Path();

  Scratch scratch;
  // A long name, so that the reason of an Error is wider than the terminal and
  // than any screen line after it.
  const std::string port = scratch.Name(std::string(70, 'p'));
  const std::string next = scratch.Name("next");
  auto pointAt = [&](const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
    ASSERT_EQ(rename(next.c_str(), port.c_str()), 0);  // at once, never missing
  };
  const std::string missing = scratch.path() + "/nothing";
  pointAt(missing);

  const std::string socket = scratch.Name("tmux");
  Tmux tmux(socket, kWidth, kHeight,
            std::string("exec ") + Q1_GRAB_EXE + " --watch 0.1 " + port);
  ASSERT_TRUE(tmux.started()) << tmux.startError();

  const std::vector<std::string> error = {
      "Error   [#, Ctrl+C ends]",
      "cannot open " + port + ": no such port (a symbolic link to nothing)"};
  auto screen = [](const char* size, const std::vector<std::string>& rows) {
    std::vector<std::string> lines = {std::string("Cols= ") + size +
                                      ", BytesRead=" + "%, Type=VGA, Mode=16x32   [#, Ctrl+C ends]"};
    lines.insert(lines.end(), rows.begin(), rows.end());
    return lines;
  };
  const auto bigFrame = screen("12, Rows= 4", bigRows);
  const auto smallFrame = screen("4, Rows= 2", {"ghij", "klmn"});
  ASSERT_GT(error[1].size(), kWidth);

  struct Step {
    const char* name;
    std::string target;
    std::vector<std::string> frame;
  };
  const Step steps[] = {
      {"an Error first", missing, error},
      {"a screen after an Error, wider than its lines, with progress", bigPath, bigFrame},
      {"a screen of fewer and shorter lines", smallPath, smallFrame},
      {"an Error after a screen", missing, error},
      {"the small screen after an Error", smallPath, smallFrame},
      {"a board's Error after a screen", spoiledPath,
       {"Error   [#, Ctrl+C ends]", "word block short: got 40 of 96 bytes"}},
      {"the big screen after a board's Error", bigPath, bigFrame},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    pointAt(step.target);
    const std::vector<std::string> want = Shown(step.frame, kWidth, kHeight);
    std::vector<std::string> seen;
    // Frames come every 0.1 s; the wait is generous for a loaded machine.
    const auto end = Clock::now() + std::chrono::milliseconds(testing::MarginMs(15000));
    bool same = false;
    while (!same && Clock::now() < end) {
      seen = tmux.Pane();
      for (std::string& row : seen) {
        row = Numberless(row);
        // The byte count is the reply's own; the rows are what this test checks.
        row = std::regex_replace(row, std::regex("BytesRead=[0-9]+"), "BytesRead=%");
      }
      same = seen == want;
      if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(same) << "wanted:\n" << Joined(want) << "the terminal shows:\n" << Joined(seen)
                      << "holding " << step.target << ":\n" << HoldersOf(step.target);
  }
  // The boards close after the terminal: a grab that outlives its terminal for a
  // moment must find nothing there, not a pty that another test has been given
  // under a recycled number.
  pointAt(missing);
}

// A path a user may type that cannot be opened: its reason says what is wrong.
TEST(GrabOpen, APathThatCannotBeOpenedSaysWhy) {
  Scratch s;
  const std::string loopA = s.Name("loop-a"), loopB = s.Name("loop-b");
  ASSERT_EQ(symlink(loopB.c_str(), loopA.c_str()), 0);
  ASSERT_EQ(symlink(loopA.c_str(), loopB.c_str()), 0);
  const std::string dangling = s.Name("gone");
  ASSERT_EQ(symlink((s.path() + "/never-made").c_str(), dangling.c_str()), 0);
  const std::string file = s.Name("file");
  std::ofstream(file) << "x";
  const std::string sock = s.Name("socket");
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  const std::string longName = s.path() + "/" + std::string(300, 'n');
  std::string deep;
  while (deep.size() <= 4200) deep += "/d";  // over PATH_MAX

  struct Case {
    std::string port;
    std::string reason;
  };
  const Case cases[] = {
      {loopA, "cannot open " + loopA + ": a loop of symbolic links (or too many links in a row)"},
      {longName, "cannot open " + longName + ": the name is too long for this system"},
      {deep, "cannot open " + deep + ": the name is too long for this system"},
      {dangling, "cannot open " + dangling + ": no such port (a symbolic link to nothing)"},
      {file + "/x",
       "cannot open " + file + "/x: no such port (a name in its path is a file, not a folder)"},
      {sock, "cannot open " + sock +
                 ": no such port (no device behind the name: unplugged, or not a device)"},
      {s.path() + "/absent", "cannot open " + s.path() + "/absent: no such port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.substr(0, 120));
    const auto r = RunTool({Q1_GRAB_EXE, "--text", c.port});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error\n" + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// Runs args with descriptors 0, 1 and 2 closed, as a careless service manager or
// a `prog <&- >&- 2>&-` starts it; its exit status.
int RunWithStandardFdsClosed(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    std::vector<char*> argv = testing::Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto end = Clock::now() + std::chrono::milliseconds(testing::MarginMs(20000));
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(GrabStart, WorksWithTheStandardDescriptorsClosed) {
  testing::RunningBoards boards;
  board::BoardConfig config;
  config.reply = LettersReply({"wxyz", "ABCD"});
  const std::string boardPath = boards.Start(config).Path();
  const std::vector<std::uint8_t> demo = board::DemoReply(board::DefaultDemoScreen());

  Scratch s;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string file;
    std::string content;  // the file's bytes; empty: a PNG
  };
  const std::string raw1 = s.Name("demo.bin"), raw2 = s.Name("board.bin"), png = s.Name("demo.png");
  const std::string raw3 = s.Name("text.bin");
  const std::string reply(config.reply.begin(), config.reply.end());
  const Case cases[] = {
      {"the demo board", {Q1_GRAB_EXE, "--demo=vga16", "--raw", raw1}, 0, raw1,
       std::string(demo.begin(), demo.end())},
      {"a board on a pty", {Q1_GRAB_EXE, "--raw", raw2, boardPath}, 0, raw2, reply},
      {"a picture", {Q1_GRAB_EXE, "--demo", "-o", png}, 0, png, ""},
      // Text asked for on a closed stdout is not thrown away unsaid.
      {"text with stdout closed", {Q1_GRAB_EXE, "--text", "--raw", raw3, boardPath}, 1, raw3,
       reply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWithStandardFdsClosed(c.args), c.exitCode);
    const std::string got = ReadFile(c.file);
    if (c.content.empty()) {
      EXPECT_EQ(got.substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
      EXPECT_EQ(got, c.content);
    }
  }
}

// QUORLEN1_LOCK_DIRS names the folders of lock files instead of the usual
// ones; a value that names none (as VAR= in a script gives) keeps the usual ones
// rather than turning the check off.
TEST(GrabLockDirs, AnEmptyValueMeansTheUsualFolders) {
  const std::string usual = "/run/lock";
  // Debian makes it writable for everyone (sticky), as lock files need.
  ASSERT_EQ(access(usual.c_str(), W_OK), 0) << "cannot write a lock file in " << usual;
  testing::RunningBoards boards;
  board::BoardConfig config;
  config.reply = LettersReply({"ab"});
  const std::string port = boards.Start(config).Path();
  const std::string lock = usual + "/LCK.." + port.substr(port.rfind('/') + 1);
  ASSERT_NE(access(lock.c_str(), F_OK), 0) << lock << " is someone else's";
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));  // alive
  std::ofstream(lock) << text;
  Scratch s;
  const std::string elsewhere = s.path();  // no lock file there

  const std::string busy = "Error\ncannot open " + port + ": busy, held by PID " +
                           std::to_string(getpid()) + " (lock file " + lock + ")\n";
  struct Case {
    const char* value;  // null: unset
    int exitCode;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {":", 1}, {elsewhere.c_str(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("'") + c.value + "'" : "unset");
    if (c.value) {
      setenv("QUORLEN1_LOCK_DIRS", c.value, 1);
    } else {
      unsetenv("QUORLEN1_LOCK_DIRS");
    }
    const auto r = RunTool({Q1_GRAB_EXE, port});
    unsetenv("QUORLEN1_LOCK_DIRS");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(r.err, busy);
    }
  }
  std::remove(lock.c_str());
}

}  // namespace
}  // namespace quorlen1
