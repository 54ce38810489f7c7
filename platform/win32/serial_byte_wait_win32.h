// A serial port's bytes as the read rules (link/read_rules.h) wait for them, for
// quorlen1-grab.exe: the command keeps the time-outs itself, so that Ctrl+C and
// --timeout end a read at once and the interval runs from the bytes' arrival.
//
// The port is opened without FILE_FLAG_OVERLAPPED (the dialog's way, which the
// command shares), and Wine's WaitCommEvent looks at the line every millisecond
// in a thread of its own, so the wait is a read of one byte whose only time-out
// is a total one: the system wakes it when the byte comes, or after at most
// kSliceMs (less where the read's limit or the deadline comes first). The
// interruption's handler cancels that read; where the cancel cannot reach it,
// the slice ends it. Between waits the port is left with reads that return at
// once with what is queued (the owner's time-outs, ReadIntervalTimeout MAXDWORD,
// the rest 0), which Take uses.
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
  // The longest one wait lasts in the system before it looks at the
  // interruption and the deadline again itself.
  static constexpr std::uint32_t kSliceMs = 100;

  // end: the command's deadline; past it, or once interrupted, the wait fails.
  // atOnce: the time-outs the owner keeps on the port (reads that return at
  // once), given back after each wait.
  SerialByteWait(SerialPort& port, ConsoleInterrupt& interrupt, link::Deadline end,
                 HeldLineErrors& errors, const CommTimeouts& atOnce);
  ~SerialByteWait() override;
  SerialByteWait(const SerialByteWait&) = delete;
  SerialByteWait& operator=(const SerialByteWait&) = delete;

  Result WaitForBytes(const link::Deadline& until) override;
  // The bytes' arrival is when the wait saw them: never before it.
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            link::Clock::time_point* arrival) override;

 private:
  bool Ended(link::Clock::time_point now) const;
  // The port's read time-outs: a total of ms (0: the owner's, at once).
  bool ReadsFor(std::uint32_t ms);

  SerialPort& port_;
  ConsoleInterrupt& interrupt_;
  link::Deadline end_;
  HeldLineErrors& errors_;
  CommTimeouts atOnce_;
  std::uint32_t readsForMs_ = 0;  // what the port has now
  bool portChanged_ = false;      // the owner's time-outs to give back
  link::Clock::time_point seen_{};
  bool haveByte_ = false;  // the byte a wait read, for the next Take
  std::uint8_t byte_ = 0;
  bool finerTimer_ = false;
};

}  // namespace quorlen1
