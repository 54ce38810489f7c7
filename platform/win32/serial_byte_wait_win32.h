// A serial port's bytes as the read rules (link/read_rules.h) wait for them, for
// quorlen1-grab.exe: the command keeps the time-outs itself, so that Ctrl+C and
// --timeout end a read at once and the interval runs from the bytes' arrival.
//
// The port is opened without FILE_FLAG_OVERLAPPED (the dialog's way, which the
// command shares), so WaitCommEvent on it would block where neither the
// interruption's event nor a deadline can reach it. The wait looks instead at
// the driver's count of queued bytes (ClearCommError) every kStepMs, sleeping on
// the interruption's event in between; the reads return at once with what is
// queued (the owner has set ReadIntervalTimeout MAXDWORD, the rest 0).
#pragma once
#include <cstdint>

#include "capture/port.h"
#include "link/read_rules.h"
#include "platform/win32/interrupt_win32.h"

namespace quorlen1 {

// Line errors the wait took from the driver (ClearCommError clears them there),
// kept for the port's next ClearCommError; with abort-on-error set they stop
// reads and writes until then, as the driver would have.
struct HeldLineErrors {
  std::uint32_t bits = 0;
  bool abortOnError = false;
  bool Halted() const { return bits != 0 && abortOnError; }
};

class SerialByteWait : public link::ByteWait {
 public:
  // Short enough that a byte is seen within a few milliseconds of its arrival.
  static constexpr std::uint32_t kStepMs = 2;

  // end: the command's deadline; past it, or once interrupted, the wait fails.
  SerialByteWait(SerialPort& port, ConsoleInterrupt& interrupt, link::Deadline end,
                 HeldLineErrors& errors);
  ~SerialByteWait() override;
  SerialByteWait(const SerialByteWait&) = delete;
  SerialByteWait& operator=(const SerialByteWait&) = delete;

  Result WaitForBytes(const link::Deadline& until) override;
  // The bytes' arrival is when the wait saw them queued: never before it.
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            link::Clock::time_point* arrival) override;

 private:
  bool Ended(link::Clock::time_point now) const;

  SerialPort& port_;
  ConsoleInterrupt& interrupt_;
  link::Deadline end_;
  HeldLineErrors& errors_;
  link::Clock::time_point seen_{};
  bool finerTimer_ = false;
};

}  // namespace quorlen1
