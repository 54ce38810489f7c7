// An emulated board for a benchmark: started on a pseudo-terminal, or the
// benchmark is marked skipped with the reason (and null is returned); and the
// bare exchange with it, the yardstick a line figure is given beside.
#pragma once
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/exchange.h"
#include "emulator/board.h"

namespace quorlen1::bench {

inline std::unique_ptr<board::Board> StartBoardOrSkip(benchmark::State& state,
                                                      const board::BoardConfig& config) {
  std::string error;
  auto b = board::Board::Open(config, &error);
  if (!b) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  b->Start();
  return b;
}

// Runs args[0] with args to its end, stdout and stderr to /dev/null; false
// unless it exits 0. *usage: what the run cost, when asked.
inline bool RunToTheEnd(std::vector<std::string> args, rusage* usage = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage used{};
  if (pid < 0 || wait4(pid, &status, 0, &used) != pid) return false;
  if (usage != nullptr) *usage = used;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The least any client of the line does, none of our waits: open the terminal
// raw, send the request, wait 100 ms, read the reply to the last byte its header
// announces, close. Its wall time in ms, or -1 when the reply does not come
// whole within 5 s of the last byte.
inline double BareExchangeMs(const std::string& path) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  tcsetattr(fd, TCSANOW, &raw);
  std::uint8_t request[1 + sizeof kRequestText - 1] = {kRequestCode};
  std::copy(kRequestText, kRequestText + sizeof kRequestText - 1, request + 1);
  if (::write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
    ::close(fd);
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::uint8_t> got;
  std::size_t want = kHeaderBytes;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    std::uint8_t buf[65536];
    const ssize_t k = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (k <= 0) break;
    got.insert(got.end(), buf, buf + k);
    if (got.size() >= kHeaderBytes) want = ReplyBytes(got[2], got[3]);
  }
  ::close(fd);
  if (got.size() < want) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of a few bare exchanges, or -1 when one failed.
inline double MedianBareExchangeMs(const std::string& path, int times = 5) {
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    ms.push_back(BareExchangeMs(path));
    if (ms.back() < 0) return -1;
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace quorlen1::bench
