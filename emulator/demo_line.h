// The demo: line kind's connector, for every system: demo:SCREEN starts the
// emulated board answering with that screen (through the front end's own way of
// starting one: a pseudo-terminal board on POSIX, the in-process board on
// Windows) and gives the name its port system opens for it. The board of the
// last screen is kept while the same screen is asked for again.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/demo.h"
#include "session/line_kinds.h"

namespace quorlen1::board {

// The line name of a demo screen: demo:vga32.
std::string DemoLineName(const std::string& screen);

class DemoLines : public LineStarter {
 public:
  // Starts a board answering every request with reply, in place of any board
  // it started before; *port gets the name to open. False, with *why.
  using StartBoard = std::function<bool(const std::vector<std::uint8_t>& reply,
                                        std::string* port, std::string* why)>;
  explicit DemoLines(StartBoard start) : start_(std::move(start)) {}

  // A name that is no demo screen fails as a port not there, in the one wording
  // (UnknownDemoScreen); a board that does not start, as a refused open.
  bool Start(const std::string& name, std::string* line, OpenError* error) override;
  // A board started by the last Start, not the one it had (the same screen).
  bool StartedAnew() const override { return startedAnew_; }
  // The next Start starts a board anew, even for the same screen (the caller
  // ended the one it started).
  void Forget() { screen_.clear(); }

 private:
  StartBoard start_;
  std::string screen_;  // the screen the board started last answers with; empty: none
  std::string port_;
  bool startedAnew_ = false;
};

}  // namespace quorlen1::board
