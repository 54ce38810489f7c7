/*
 * Polls the driver's queue count, sleeping on the interruption between looks, until bytes are
 * queued, a deadline passes or the read has to end. WaitForBytes keeps the time it saw the bytes
 * in seen_ and Take gives that time as their arrival, so a Ready wait comes before each Take. Line
 * errors met on the way gather in the HeldLineErrors shared with the owner.
 */
#include "platform/win32/serial_byte_wait_win32.h"

#include <mmsystem.h>

#include <algorithm>

namespace quorlen1 {

// Windows wakes a timed wait on its timer's tick, 15.6 ms unless asked for a
// finer one: steps of kStepMs need 1 ms for as long as a read lasts.
SerialByteWait::SerialByteWait(SerialPort& port, ConsoleInterrupt& interrupt, link::Deadline end,
                               HeldLineErrors& errors)
    : port_(port),
      interrupt_(interrupt),
      end_(end),
      errors_(errors),
      finerTimer_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}

SerialByteWait::~SerialByteWait() {
  // Windows wants each successful timeBeginPeriod matched by a timeEndPeriod with the same value.
  if (finerTimer_) ::timeEndPeriod(1);
}

bool SerialByteWait::Ended(link::Clock::time_point now) const {
  return interrupt_.interrupted() || (end_.bounded && now >= end_.at);
}

link::ByteWait::Result SerialByteWait::WaitForBytes(const link::Deadline& until) {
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
    // Looked at after the queue, so bytes already there win over a deadline that has just passed.
    if (until.bounded && now >= until.at) return Result::TimedOut;
    int step = static_cast<int>(kStepMs);
    if (until.bounded) step = std::min(step, link::MillisUntil(until.at, now));
    if (end_.bounded) step = std::min(step, link::MillisUntil(end_.at, now));
    // At least 1 ms, so a remainder of 0 cannot turn the loop into a busy spin.
    if (!interrupt_.Wait(static_cast<std::uint32_t>(std::max(step, 1)))) return Result::Failed;
  }
}

bool SerialByteWait::Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
                          link::Clock::time_point* arrival) {
  *taken = 0;
  if (errors_.Halted()) return false;
  std::uint32_t got = 0;
  const bool ok = port_.ReadFile(out, n, &got);
  *taken = std::min(got, n);
  if (*taken > 0) *arrival = seen_;
  return ok;
}

}  // namespace quorlen1
