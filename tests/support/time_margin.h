// Time bounds in tests: what a program waits for by its own rules, plus a margin
// for the machine. The margin is a base that holds on an idle machine, scaled by
// QUORLEN1_TEST_SLOWDOWN (a factor, default 1; e.g. 3 under a sanitizer or an
// emulator) and, where it is cheap to read, by the load on the cores this
// process may run on: a loaded 2-core CI machine gets its time, an idle one
// still catches a wait that never ends.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quorlen1::testing {

// At least 1: QUORLEN1_TEST_SLOWDOWN times max(1, load average / usable cores).
inline double Slowdown() {
  double factor = 1.0;
  if (const char* text = std::getenv("QUORLEN1_TEST_SLOWDOWN")) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end != text && v > 1.0) factor = v;
  }
#if defined(__linux__)
  double load = 0;
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (getloadavg(&load, 1) == 1 && sched_getaffinity(0, sizeof usable, &usable) == 0) {
    const int cores = std::max(1, CPU_COUNT(&usable));
    factor *= std::max(1.0, load / cores);
  }
#endif
  return factor;
}

// baseMs, scaled for this machine now.
inline long long MarginMs(long long baseMs) {
  return static_cast<long long>(std::llround(static_cast<double>(baseMs) * Slowdown()));
}

// The bound on something that ends by the program's own time-out of ownMs:
// that time-out plus a scaled margin.
inline long long BoundMs(long long ownMs, long long baseMarginMs) {
  return ownMs + MarginMs(baseMarginMs);
}

}  // namespace quorlen1::testing
