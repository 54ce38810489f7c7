// quorlen1-grab's screen checks on the real command: an expectation file is
// bounded input (a device that never ends, a huge file or a FIFO nobody writes
// ends with its reason, in little memory, on a signal or the --timeout), and a
// check that fails leaves its evidence: the outputs asked for, of the last
// screen captured, with the check's result in the JSON.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/boards.h"
#include "tests/integration/process.h"
#include "emulator/board.h"
#include "emulator/demo.h"

namespace quorlen1 {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory, removed with what it holds when this goes.
class TempDir {
 public:
  TempDir() {
    char dir[] = "/tmp/q1-checks-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// The address space the command is given: far above what it needs, far below
// what an unbounded read reaches, so that such a read ends in bad_alloc
// (exit 134) instead of taking the machine's memory. A sanitizer's shadow
// memory needs more than any such limit, so there the limit and the peak
// memory bound are left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
constexpr long kMostRssKb = 64 * 1024;

struct Ended {
  int exitCode = -1;  // -1: it did not exit by itself (a signal, or killed at the limit)
  std::string out, err;
  long maxRssKb = 0;     // its peak resident memory
  long long tookMs = 0;  // from its start, or from the signal when one was sent
};

// Runs args under kAddressSpace, collecting both outputs; with sig, sends it
// once ready(pid) says the command is where the test wants it (or after 3 s
// anyway). Killed after limitMs.
Ended RunBounded(std::vector<std::string> args, int limitMs, int sig = 0,
                 const std::function<bool(pid_t)>& ready = {}) {
  Ended r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (kMeasuresMemory) {
      const rlimit limit{kAddressSpace, kAddressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    std::vector<char*> argv = testing::Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Clock::time_point sent{};
  bool signalled = false;
  testing::ReadPipesToTheirEnds(outPipe[0], errPipe[0], &r.out, &r.err, 20, [&] {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (sig != 0 && !signalled && (ready(pid) || elapsed.count() > 3000)) {
      kill(pid, sig);
      sent = Clock::now();
      signalled = true;
    }
    if (elapsed.count() > limitMs) kill(pid, SIGKILL);
  });
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 Clock::now() - (signalled ? sent : start))
                 .count();
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxRssKb = usage.ru_maxrss;
  return r;
}

// Whether process pid has path open: then it is waiting in the file's read.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(e.path(), ec) == path) return true;
  }
  return false;
}

TEST(GrabChecks, AnExpectationFileThatCannotBeReadWholeEndsWithItsReasonInLittleMemory) {
  TempDir dir;
  const std::string sparse = dir / "sparse.txt";
  const std::string fifo = dir / "nobody-writes";
  { std::ofstream(sparse) << ""; }
  ASSERT_EQ(truncate(sparse.c_str(), 100 * 1024 * 1024), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Under the size cap, files whose every line costs more memory than its bytes.
  const std::string blankLines = dir / "blank-lines.txt";
  const std::string manyRules = dir / "many-rules.txt";
  { std::ofstream(blankLines) << std::string(4000000, '\n'); }
  {
    std::ofstream rules(manyRules);
    rules << "\xC2\xA7 colours\n";
    for (int i = 0; i < 150000; ++i) rules << "0 0 * on *\n";
  }
  const std::string tooLarge = " is larger than any expectation file can be (4194304 bytes at most)\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int sig;             // sent once the file is open; 0: none
    int exitCode;
    std::string err;     // all of stderr
    long long leastMs;   // it must not end before this (the --timeout)
    long long mostMs;    // nor after: the time-out or the signal plus a margin
  };
  const Case cases[] = {
      // An expectation that cannot be used is exit 4, before any capture.
      {"a device that never ends", {"--expect", "/dev/zero"}, 0, 4,
       "quorlen1-grab: cannot read /dev/zero: it" + tooLarge, 0, 10000},
      {"a huge file of nothing", {"--wait-until", sparse, "--timeout", "30"}, 0, 4,
       "quorlen1-grab: cannot read " + sparse + ": it" + tooLarge, 0, 10000},
      {"four million blank lines", {"--expect", blankLines}, 0, 4,
       "quorlen1-grab: cannot read " + blankLines +
           ": line 256: more screen lines than any screen has (255 tile rows at most)\n",
       0, 10000},
      {"a rule for each of 150,000 cells", {"--expect", manyRules}, 0, 4,
       "quorlen1-grab: cannot read " + manyRules +
           ": line 65027: more masks and colour rules than a screen has cells (65025 at most)\n",
       0, 10000},
      {"a FIFO nobody writes, then SIGTERM", {"--expect", fifo}, SIGTERM, 128 + SIGTERM, "", 0, 3000},
      {"a FIFO nobody writes, then Ctrl+C", {"--wait-until", fifo, "--timeout", "60"}, SIGINT,
       128 + SIGINT, "", 0, 3000},
      {"a FIFO nobody writes within the --timeout", {"--expect", fifo, "--timeout", "1"}, 0, 4,
       "quorlen1-grab: cannot read " + fifo + ": not read to its end within the --timeout of 1 s\n",
       1000, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {Q1_GRAB_EXE, "--demo", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ended r = RunBounded(args, 30000, c.sig, [&fifo](pid_t pid) { return HasOpen(pid, fifo); });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << "no capture was made";
    EXPECT_GE(r.tookMs, c.leastMs);
    EXPECT_LE(r.tookMs, c.mostMs);
    if (kMeasuresMemory) {
      EXPECT_LT(r.maxRssKb, kMostRssKb) << "peak resident memory, KB";
    }
  }
  // A FIFO that is written is read to its end and checked, as a file is.
  const std::string text = testing::RunTool({Q1_GRAB_EXE, "--demo", "--text"}).out;
  ASSERT_FALSE(text.empty());
  testing::Background writer({"/bin/sh", "-c", "sleep 0.3; printf '%s' \"$1\" > \"$2\"", "sh", text, fifo});
  const Ended r = RunBounded({Q1_GRAB_EXE, "--demo", "--expect", fifo, "--timeout", "20"}, 30000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// What a capture of the demo board writes with an output asked for: stdout,
// and any files, by name.
struct Written {
  std::string out;
  std::vector<std::pair<std::string, std::string>> files;
};

Written Outputs(const TempDir& dir, const Ended& r) {
  Written w{r.out, {}};
  for (const std::string& name : dir.Names()) w.files.emplace_back(name, ReadFile(dir / name));
  return w;
}

// The document without its check, which a capture without one does not have.
nlohmann::json WithoutCheck(const std::string& doc) {
  nlohmann::json j = nlohmann::json::parse(doc);
  j.erase("check");
  return j;
}

TEST(GrabChecks, ATimedOutWaitWritesTheOutputsOfItsLastScreenIfItHadOne) {
  // Each output of a wait that never matches is the output of a capture of the
  // same unchanging screen.
  const std::vector<std::vector<std::string>> outputs = {
      {"--json", "-o", "{}/screen.png", "--raw", "{}/reply.bin"},
      {"--text", "--png"},
      {"--cells", "--raw", "{}/reply.bin"},
      {"--raw", "-"},
  };
  for (const std::vector<std::string>& output : outputs) {
    SCOPED_TRACE(output.front());
    TempDir plainDir, waitDir;
    auto run = [&output](const TempDir& dir, std::vector<std::string> args) {
      for (std::string a : output) {
        if (a.rfind("{}", 0) == 0) a = dir / a.substr(3);
        args.push_back(a);
      }
      // Timestamped pictures are written in the current directory.
      std::string command = "cd '" + (dir / ".") + "' && exec";
      for (const std::string& a : args) command += " '" + a + "'";
      return RunBounded({"/bin/sh", "-c", command}, 30000);
    };
    const Ended plain = run(plainDir, {Q1_GRAB_EXE, "--demo"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Ended waited = run(waitDir, {Q1_GRAB_EXE, "--demo", "--wait-for", "NEVER", "--timeout", "1"});
    EXPECT_EQ(waited.exitCode, 1) << waited.err;
    EXPECT_NE(waited.err.find("quorlen1-grab: 'NEVER' not seen within the --timeout of 1 s ("),
              std::string::npos)
        << waited.err;
    const Written want = Outputs(plainDir, plain), got = Outputs(waitDir, waited);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (std::size_t i = 0; i < want.files.size(); ++i) {
      SCOPED_TRACE(want.files[i].first);
      // A timestamped picture's name is its own second's.
      if (want.files[i].first.rfind("quorlen1-", 0) != 0) {
        EXPECT_EQ(got.files[i].first, want.files[i].first);
      }
      EXPECT_TRUE(got.files[i].second == want.files[i].second) << "not the last screen's";
      EXPECT_FALSE(got.files[i].second.empty());
    }
    if (output.front() == "--json") {
      EXPECT_EQ(WithoutCheck(got.out), WithoutCheck(want.out));
      nlohmann::json check = nlohmann::json::parse(got.out)["check"];
      EXPECT_EQ(check["kind"], "wait-for");
      EXPECT_EQ(check["holds"], false);
      EXPECT_EQ(check["difference"], "");
      EXPECT_EQ(check["reason"].get<std::string>().rfind("'NEVER' not seen within the --timeout of 1 s (", 0), 0u)
          << check;
    } else {
      EXPECT_TRUE(got.out == want.out) << "stdout is not the last screen's";
      EXPECT_FALSE(got.out.empty());
    }
  }
  // A board that never answers gives no screen (exit 3): nothing is written
  // but --json's Error document.
  testing::RunningBoards boards;
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
  config.silent = true;
  const std::string port = boards.Start(config).Path();
  TempDir dir;
  for (const char* option : {"--json", "--text", "--cells"}) {
    SCOPED_TRACE(option);
    const Ended r = RunBounded({Q1_GRAB_EXE, port, "--wait-for", "READY", "--timeout", "1", option,
                                "-o", dir / "screen.png", "--raw", dir / "reply.bin"},
                               30000);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("'READY' not seen within the --timeout of 1 s"), std::string::npos) << r.err;
    if (std::string(option) == "--json") {
      const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << r.out;
      EXPECT_EQ(doc["accepted"], false);
      EXPECT_TRUE(doc["screen"].is_null());
      EXPECT_EQ(doc["check"]["failure"], "no-screen");
      EXPECT_EQ(doc["check"]["reason"].get<std::string>().rfind("'READY' not seen within the --timeout of 1 s", 0), 0u);
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  }
}

// Every check's result is in the JSON, as stderr says it: whether it holds,
// why not, and the difference.
TEST(GrabChecks, TheJsonCarriesTheChecksResult) {
  TempDir dir;
  const std::string text = testing::RunTool({Q1_GRAB_EXE, "--demo", "--text"}).out;
  const std::size_t ready = text.find("READY");
  ASSERT_NE(ready, std::string::npos);
  const std::string same = dir / "same.txt", changed = dir / "changed.txt";
  std::ofstream(same, std::ios::binary) << text;
  std::ofstream(changed, std::ios::binary) << std::string(text).replace(ready, 5, "RE4DY");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* kind;
    std::string reason;  // empty: it holds
    bool differs;        // a difference is shown
  };
  const Case cases[] = {
      {{"--expect", same}, 0, "expect", "", false},
      {{"--expect", changed}, 1, "expect", "the screen does not match " + changed, true},
      {{"--wait-until", same, "--timeout", "5"}, 0, "wait-until", "", false},
      {{"--wait-until", changed, "--timeout", "1"}, 1, "wait-until",
       "the screen did not match " + changed + " within the --timeout of 1 s (", true},
      {{"--wait-for", "READY", "--timeout", "5"}, 0, "wait-for", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::vector<std::string> args = {Q1_GRAB_EXE, "--demo", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ended r = RunBounded(args, 30000);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["accepted"], true);
    nlohmann::json check = doc["check"];
    EXPECT_EQ(check["kind"], std::string(c.kind));
    EXPECT_EQ(check["holds"], c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_TRUE(check["reason"].is_null()) << check;
      EXPECT_TRUE(check["failure"].is_null()) << check;
      EXPECT_EQ(check["difference"], "");
      EXPECT_EQ(check["cells"], nlohmann::json::array());
      continue;
    }
    // The differing cell, as the difference names it: tile row 26, text line 13.
    EXPECT_EQ(check["failure"], "differs");
    ASSERT_EQ(check["cells"].size(), 1u) << check;
    const nlohmann::json& cell = check["cells"][0];
    EXPECT_EQ(cell["row"], 26);
    EXPECT_EQ(cell["line"], 13);
    EXPECT_EQ(cell["col"], 4);
    EXPECT_EQ(cell["expected"], "4");
    EXPECT_EQ(cell["captured"], "A");
    for (const nlohmann::json& screenCell : doc["screen"]["cells"]) {
      if (screenCell["row"] == 26 && screenCell["col"] == 4) {
        EXPECT_EQ(screenCell["line"], 13) << "the JSON's cell names the same line";
      }
    }
    const std::string reason = check["reason"], difference = check["difference"];
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_NE(r.err.find("quorlen1-grab: " + reason), std::string::npos) << r.err;
    EXPECT_NE(difference.find("  expected: \u2502 RE4DY _"), std::string::npos) << difference;
    EXPECT_EQ(r.err.substr(r.err.size() - difference.size()), difference) << "as stderr ends";
  }
  // No check, or no screen to check: none.
  const Ended plain = RunBounded({Q1_GRAB_EXE, "--demo", "--json"}, 30000);
  nlohmann::json doc = nlohmann::json::parse(plain.out);
  EXPECT_TRUE(doc.contains("check") && doc["check"].is_null());
}

}  // namespace
}  // namespace quorlen1
