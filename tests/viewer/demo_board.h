// An emulated board on a pseudo-terminal answering with a demo screen, for the
// viewer's window tests; the test ends at once when it cannot be started.
#pragma once
#include <QtGlobal>
#include <memory>
#include <string>

#include "emulator/board.h"
#include "emulator/demo.h"

namespace quorlen1::viewer::testing {

inline std::unique_ptr<board::Board> StartDemoBoard(const char* screen) {
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen(screen));
  std::string error;
  auto b = board::Board::Open(std::move(config), &error);
  if (!b) qFatal("cannot start an emulated board: %s", error.c_str());
  b->Start();
  return b;
}

}  // namespace quorlen1::viewer::testing
