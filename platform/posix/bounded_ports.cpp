/*
 * Cuts a capture short by writing a byte to the fire pipe, whose read end the inner port system is
 * given before the watcher thread starts. That thread sleeps in poll until the deadline, the other
 * descriptor or the stop pipe wakes it, and for the first two it calls Interrupt. The destructor
 * wakes it through the stop pipe instead and joins it.
 */
#include "platform/posix/bounded_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace quorlen1 {

std::unique_ptr<BoundedPortSystem> BoundedPortSystem::Make(std::uint32_t deadlineMs, int alsoWatch) {
  int fire[2], stop[2];
  if (::pipe(fire) != 0) return nullptr;
  if (::pipe(stop) != 0) {
    ::close(fire[0]);
    ::close(fire[1]);
    return nullptr;
  }
  for (int fd : {fire[0], fire[1], stop[0], stop[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<BoundedPortSystem>(new BoundedPortSystem(deadlineMs, alsoWatch, fire, stop));
}

BoundedPortSystem::BoundedPortSystem(std::uint32_t deadlineMs, int alsoWatch, const int fire[2],
                                     const int stop[2])
    : fireRead_(fire[0]), fireWrite_(fire[1]), stopRead_(stop[0]), stopWrite_(stop[1]) {
  inner_.InterruptOn(fireRead_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  watcher_ = std::thread([this, end, deadlineMs, alsoWatch] {
    for (;;) {
      int waitMs = -1;
      if (deadlineMs > 0) {
        // Rounded up, so the pipe is never written before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;  // the deadline
        waitMs = static_cast<int>(left);
      }
      pollfd p[2] = {{stopRead_, POLLIN, 0}, {alsoWatch, POLLIN, 0}};
      // A timeout, or a poll cut off by a signal, goes round again with the wait worked out afresh
      // from the fixed end, so wake-ups do not stretch the deadline.
      const int r = ::poll(p, alsoWatch >= 0 ? 2 : 1, waitMs);
      if (r > 0 && p[0].revents != 0) return;  // the capture ended first
      if (r > 0) break;                        // the other descriptor
    }
    Interrupt();
  });
}

BoundedPortSystem::~BoundedPortSystem() {
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stopWrite_, &wake, 1);
  // The watcher polls and writes these descriptors, so they may be closed only after it has ended.
  watcher_.join();
  for (int fd : {fireRead_, fireWrite_, stopRead_, stopWrite_}) ::close(fd);
}

void BoundedPortSystem::Interrupt() {
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fireWrite_, &wake, 1);
}

}  // namespace quorlen1
