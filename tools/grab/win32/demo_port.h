// The emulated board without a line: a port system whose one port plays the
// board's side of the exchange inside the process, for --demo where there is no
// pseudo-terminal. The board's answers are the pty board's (AnswerBytes with the
// same faults); the port keeps the time-out meaning of capture/port.h, so a
// silent board's read waits out its time-out, and a paced or pausing answer
// arrives over time as it would on a line. Standard C++ only.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/port.h"
#include "emulator/answer.h"

namespace quorlen1 {

// The name the in-process board answers to.
constexpr char kDemoPortName[] = "DEMO";

// Waits ms milliseconds, or less; false when the wait was cut short (an
// interruption), which fails the port call that waited.
using DemoWait = std::function<bool(std::uint32_t ms)>;

class DemoPortSystem : public PortSystem {
 public:
  // wait empty: a plain sleep.
  explicit DemoPortSystem(board::BoardConfig config, DemoWait wait = {});
  ~DemoPortSystem() override;

  // kDemoPortName opens the board (one handle at a time, as a serial driver
  // admits); any other name is NotFound.
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;

  unsigned Requests() const;
  unsigned Answers() const;

  struct Line;  // the board and what is on its way to the PC

 private:
  std::shared_ptr<Line> line_;
};

}  // namespace quorlen1
