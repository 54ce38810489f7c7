// How many threads a paint or an encoding may use: the cores this process may
// run on (its affinity: a container's or taskset's share, not the machine's),
// at least 1.
#pragma once
#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorlen1 {

inline unsigned UsableCores() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&usable)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quorlen1
