/*
 * Runs one read under a line's time-outs over any source that can wait for bytes and hand them
 * over. The time-out values are first turned into a total deadline and an interval rule; the loop
 * then waits for the nearer limit, takes what came and works the limit out again. Times are read
 * from the source's own clock, so a source that overrides Now sets the pace. Progress reports cut
 * a long wait into slices without moving the limits.
 */
#include "link/read_rules.h"

#include <algorithm>
#include <climits>

namespace quorlen1::link {
namespace {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// A read with a progress callback reports at least this often.
constexpr std::chrono::milliseconds kProgressEvery{250};

// 0xFFFFFFFF is kept for a read without a limit, so a bounded wait is capped one below it.
std::uint32_t MsLeft(const Deadline& d, Clock::time_point now) {
  if (!d.bounded) return kMaxDword;
  return static_cast<std::uint32_t>(
      std::min<long long>(MillisUntil(d.at, now), static_cast<long long>(kMaxDword - 1)));
}

Deadline Nearer(Deadline a, Clock::time_point b) {
  if (!a.bounded) return {true, b};
  return {true, std::min(a.at, b)};
}

}  // namespace

Clock::time_point After(Clock::time_point start, std::uint64_t ms) {
  // The cap comes before the cast: a multiplier of 0xFFFFFFFF times a large n can exceed the
  // signed count.
  constexpr std::uint64_t kYear = 365ull * 24 * 3600 * 1000;
  return start + std::chrono::milliseconds(
                     static_cast<std::chrono::milliseconds::rep>(std::min(ms, kYear)));
}

int MillisUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

bool ReadUnderTimeouts(ByteWait& source, const CommTimeouts& t, std::uint8_t* out,
                       std::uint32_t n, std::uint32_t* got, const ReadProgress& progress) {
  *got = 0;
  if (n == 0) return true;
  const Clock::time_point start = source.Now();
  const bool atOnce = t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                      t.ReadTotalTimeoutConstant == 0;
  const bool firstBytesEnd = t.ReadIntervalTimeout == kMaxDword &&
                             t.ReadTotalTimeoutMultiplier == kMaxDword &&
                             t.ReadTotalTimeoutConstant > 0 &&
                             t.ReadTotalTimeoutConstant < kMaxDword;
  Deadline total;
  if (firstBytesEnd) {
    total = {true, After(start, t.ReadTotalTimeoutConstant)};
  } else if (!atOnce && (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)) {
    // Worked out in 64 bits, where even the largest values fit. With multiplier 10, constant 50
    // and n 100 the read may take 1050 ms.
    total = {true, After(start, std::uint64_t{t.ReadTotalTimeoutMultiplier} * n +
                                    t.ReadTotalTimeoutConstant)};
  }
  const bool intervalLimited = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
  Clock::time_point lastByte = start;
  Clock::time_point lastReport = start;
  // When this read gives up, as things stand.
  auto limit = [&]() {
    Deadline d = total;
    // Before the first byte only the total counts, so a silent line does not end the read by its
    // interval.
    if (intervalLimited && *got > 0) d = Nearer(d, After(lastByte, t.ReadIntervalTimeout));
    return d;
  };

  while (*got < n) {
    const Clock::time_point now = source.Now();
    Deadline wait = atOnce ? Deadline{true, now} : limit();
    if (!atOnce && wait.bounded && now >= wait.at) break;
    if (progress && !atOnce) {
      if (now - lastReport >= kProgressEvery) {
        progress(*got, n, MsLeft(wait, now));
        lastReport = now;
      }
      // The wait may now end just for a report; the TimedOut it gives leads back to the top, where
      // the true limits decide.
      wait = Nearer(wait, lastReport + kProgressEvery);
    }
    const ByteWait::Result r = source.WaitForBytes(wait);
    if (r == ByteWait::Result::Failed) return false;
    if (r == ByteWait::Result::TimedOut) {
      if (atOnce) break;
      continue;  // the limits are checked again at the top
    }
    std::uint32_t taken = 0;
    Clock::time_point arrival = source.Now();
    const bool ok = source.Take(out + *got, n - *got, &taken, &arrival);
    *got += taken;
    if (!ok) return false;
    if (taken == 0) {
      if (atOnce) break;  // nothing after all, and nothing to wait for
      continue;
    }
    // The interval runs from the last byte's arrival, but never from before the call.
    lastByte = std::max(arrival, start);
    if (progress && !atOnce) {
      progress(*got, n, MsLeft(limit(), lastByte));
      lastReport = source.Now();
    }
    if (firstBytesEnd) break;
  }
  return true;
}

}  // namespace quorlen1::link
