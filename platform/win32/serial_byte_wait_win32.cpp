#include "platform/win32/serial_byte_wait_win32.h"

#include <mmsystem.h>

#include <algorithm>

namespace quorlen1 {

// Windows ends a timed wait on its timer's tick, 15.6 ms unless asked for a
// finer one: a wait cut to a read's limit needs 1 ms for as long as a read lasts.
SerialByteWait::SerialByteWait(SerialPort& port, ConsoleInterrupt& interrupt, link::Deadline end,
                               HeldLineErrors& errors, const CommTimeouts& atOnce)
    : port_(port),
      interrupt_(interrupt),
      end_(end),
      errors_(errors),
      atOnce_(atOnce),
      finerTimer_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}

SerialByteWait::~SerialByteWait() {
  if (portChanged_) ReadsFor(0);
  if (finerTimer_) ::timeEndPeriod(1);
}

bool SerialByteWait::Ended(link::Clock::time_point now) const {
  return interrupt_.interrupted() || (end_.bounded && now >= end_.at);
}

bool SerialByteWait::ReadsFor(std::uint32_t ms) {
  if (portChanged_ ? readsForMs_ == ms : ms == 0) return true;
  CommTimeouts t = atOnce_;
  if (ms > 0) {
    // All n bytes or ms, whichever first: n is 1.
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = ms;
  }
  if (!port_.SetCommTimeouts(t)) return false;
  readsForMs_ = ms;
  portChanged_ = ms > 0;
  return true;
}

link::ByteWait::Result SerialByteWait::WaitForBytes(const link::Deadline& until) {
  if (haveByte_) return Result::Ready;
  for (;;) {
    if (Ended(Now()) || errors_.Halted()) return Result::Failed;
    std::uint32_t errors = 0;
    std::uint32_t queued = 0;
    if (!port_.ClearCommError(&errors, &queued)) return Result::Failed;
    errors_.bits |= errors;
    if (errors_.Halted()) return Result::Failed;
    const link::Clock::time_point now = Now();
    if (queued > 0) {
      seen_ = now;
      return Result::Ready;
    }
    if (until.bounded && now >= until.at) return Result::TimedOut;
    int ms = static_cast<int>(kSliceMs);
    if (until.bounded) ms = std::min(ms, link::MillisUntil(until.at, now));
    if (end_.bounded) ms = std::min(ms, link::MillisUntil(end_.at, now));
    if (!ReadsFor(static_cast<std::uint32_t>(std::max(ms, 1)))) return Result::Failed;
    std::uint32_t got = 0;
    interrupt_.EnterShortWait();
    const bool ok = !interrupt_.interrupted() && port_.ReadFile(&byte_, 1, &got);
    interrupt_.LeaveShortWait();
    if (got == 1) {
      haveByte_ = true;
      seen_ = Now();
    }
    if (!ok) {
      // Cancelled, or stopped by a line error: the errors are the port's next answer.
      if (port_.ClearCommError(&errors, nullptr)) errors_.bits |= errors;
      return Result::Failed;
    }
    if (haveByte_) return Result::Ready;
  }
}

bool SerialByteWait::Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
                          link::Clock::time_point* arrival) {
  *taken = 0;
  if (errors_.Halted() || n == 0) return !errors_.Halted();
  if (haveByte_) {
    out[0] = byte_;
    haveByte_ = false;
    *taken = 1;
    *arrival = seen_;
    ++out;
    --n;
    if (n == 0) return true;
    // What came with it is queued: taken with it, as when the wait saw them queued.
    std::uint32_t errors = 0;
    std::uint32_t queued = 0;
    if (!port_.ClearCommError(&errors, &queued)) return true;
    errors_.bits |= errors;
    if (errors_.Halted()) return false;
    if (queued == 0) return true;
    seen_ = Now();
  }
  if (!ReadsFor(0)) return false;
  std::uint32_t got = 0;
  const bool ok = port_.ReadFile(out, n, &got);
  got = std::min(got, n);
  *taken += got;
  if (got > 0) *arrival = seen_;
  return ok;
}

}  // namespace quorlen1
