// An emulated board for a benchmark: started on a pseudo-terminal, or the
// benchmark is marked skipped with the reason (and null is returned).
#pragma once
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace quorlen1::bench
