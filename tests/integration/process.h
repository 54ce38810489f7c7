// Running the command-line tools from tests: to completion with both outputs
// collected, or in the background with its stdout read line by line. Every
// "within limitMs" here waits what the machine needs (time_margin.h): a limit
// is how long it takes on an idle one.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/time_margin.h"

namespace quorlen1::testing {

struct ToolResult {
  int exitCode = -1;  // -1: did not end by itself within the limit
  std::string out;
  std::string err;
};

inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Reads a child's stdout and stderr pipes into out and err until both are
// closed, calling tick before each wait of at most pollMs; closes them.
inline void ReadPipesToTheirEnds(int outFd, int errFd, std::string* out, std::string* err, int pollMs,
                                 const std::function<void()>& tick) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  for (int open = 2; open > 0;) {
    tick();
    if (poll(fds, 2, pollMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(k));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs args[0] with args; kills it if it runs longer than killAfterMs, a
// deliberate cut that is not scaled (by default, a scaled 20 s for a run that
// is meant to end by itself). whileRunning, if given, is called with its
// process id at least every 100 ms until it ends.
inline ToolResult RunTool(std::vector<std::string> args, long long killAfterMs = -1,
                          const std::function<void(pid_t)>& whileRunning = {}) {
  const long long limitMs = killAfterMs >= 0 ? killAfterMs : MarginMs(20000);
  ToolResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::vector<char*> argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool killed = false;
  ReadPipesToTheirEnds(outPipe[0], errPipe[0], &r.out, &r.err, 100, [&] {
    if (std::chrono::steady_clock::now() > end && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (whileRunning) whileRunning(pid);
  });
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

// A tool left running; ended (SIGTERM, then SIGKILL) when this goes.
class Background {
 public:
  explicit Background(std::vector<std::string> args) {
    int outPipe[2];
    if (pipe(outPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], 1);
      close(outPipe[0]);
      close(outPipe[1]);
      std::vector<char*> argv = Argv(args);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = outPipe[0];
  }
  ~Background() {
    if (pid_ > 0 && Wait(0) < 0) {
      kill(pid_, SIGTERM);
      if (Wait(3000) < 0) {
        kill(pid_, SIGKILL);
        Wait(3000);
      }
    }
    if (out_ >= 0) close(out_);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The next line of its stdout, without the newline; empty after limitMs.
  std::string ReadLine(int limitMs = 5000) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MarginMs(limitMs));
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Ctrl+C, as a user ends it.
  void Interrupt() { Signal(SIGINT); }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }

  // Whatever its stdout holds now and until it is closed or limitMs pass.
  std::string ReadRest(int limitMs = 2000) {
    std::string rest;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MarginMs(limitMs));
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t k = read(out_, buf, sizeof buf);
      if (k <= 0) break;
      rest.append(buf, static_cast<std::size_t>(k));
    }
    return rest;
  }

  // Its exit status once it has ended within limitMs; -1 while it runs.
  int Wait(int limitMs) {
    if (exited_) return exitCode_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MarginMs(limitMs));
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        waitStatus_ = status;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

  // How it ended, as waitpid gave it (WIFSIGNALED, WTERMSIG ...), once Wait saw it end.
  int WaitStatus() const { return waitStatus_; }

  void Terminate() {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int waitStatus_ = 0;
};

}  // namespace quorlen1::testing
