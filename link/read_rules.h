// The rules of a read under a line's time-outs, written once for every line that
// has to carry them itself (the termios port, network lines, the in-process demo
// board, the test fake); the Win32 serial port leaves them to the system.
//
// A read of n bytes ends at the first of:
//   - n bytes taken;
//   - the total time-out: multiplier * n + constant ms from the start of the call
//     (none when both are 0);
//   - the interval time-out passing without a byte, counted from the arrival of
//     the last byte once this read has had one (none when 0);
// and these combinations mean what they mean to Win32:
//   - interval 0xFFFFFFFF, multiplier 0, constant 0: return at once with what is
//     there, waiting for nothing;
//   - interval 0xFFFFFFFF, multiplier 0xFFFFFFFF, 0 < constant < 0xFFFFFFFF: return
//     with what is there, or with the first bytes that come within constant ms;
//   - all three 0: wait for all n bytes, however long.
// A time-out is success with the bytes that came; n == 0 returns at once.
// Standard C++ only.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "capture/port.h"

namespace quorlen1 {

// Called from the reading thread during a read: whenever bytes arrive and at least every
// 250 ms while it waits; got/asked are this read's bytes so far and its length, msLeft
// the time before the read gives up (the nearer of its total and interval deadlines;
// 0xFFFFFFFF when the read has no limit).
using ReadProgress =
    std::function<void(std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft)>;

namespace link {

using Clock = std::chrono::steady_clock;

// A deadline, or none.
struct Deadline {
  bool bounded = false;
  Clock::time_point at{};
};

// What a read waits on: bytes that reach this end of a line over time.
class ByteWait {
 public:
  enum class Result : std::uint8_t { Ready, TimedOut, Failed };
  virtual ~ByteWait() = default;
  // The clock the deadlines are on.
  virtual Clock::time_point Now() { return Clock::now(); }
  // Waits until bytes can be taken or the deadline passes. Ready may be spurious
  // (Take then takes nothing). Failed: the line failed, or the wait was
  // interrupted; the read then fails.
  virtual Result WaitForBytes(const Deadline& until) = 0;
  // Called after Ready only: stores up to n bytes that have arrived from out[0]
  // without waiting, sets *taken to their count and *arrival to when the last of
  // them arrived. False when the line failed (hung up, reset, a line error); the
  // bytes already stored still count.
  virtual bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
                    Clock::time_point* arrival) = 0;
};

// Reads up to n bytes into out under the time-outs above; *got gets the count stored
// (also on failure). False only when source failed.
bool ReadUnderTimeouts(ByteWait& source, const CommTimeouts& timeouts, std::uint8_t* out,
                       std::uint32_t n, std::uint32_t* got, const ReadProgress& progress = {});

// A deadline ms after start; allowances beyond a year are as good as none and must
// not overflow the clock.
Clock::time_point After(Clock::time_point start, std::uint64_t ms);

// Milliseconds until the deadline, rounded up so that a wake-up never falls short of
// it; 0 when it has passed, at most INT_MAX (what poll and its kin take).
int MillisUntil(Clock::time_point deadline, Clock::time_point now);

}  // namespace link
}  // namespace quorlen1
