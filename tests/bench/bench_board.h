// An emulated board for a benchmark: started on a pseudo-terminal, or the
// benchmark is marked skipped with the reason (and null is returned).
#pragma once
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

}  // namespace quorlen1::bench
