// Emulated boards that a test starts on pseudo-terminals; each one answers until
// the test's fixture goes.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/board.h"

namespace quorlen1::testing {

class RunningBoards {
 public:
  // A board that cannot be opened fails the test with the reason.
  board::Board& Start(board::BoardConfig config) {
    std::string error;
    std::unique_ptr<board::Board> b = board::Board::Open(std::move(config), &error);
    if (!b) throw std::runtime_error("cannot start an emulated board: " + error);
    b->Start();
    boards_.push_back(std::move(b));
    return *boards_.back();
  }

 private:
  std::vector<std::unique_ptr<board::Board>> boards_;
};

}  // namespace quorlen1::testing
