/*
 * Loads one small file whole into a string, giving up once it proves larger than a cap, a deadline
 * passes or a second descriptor becomes readable. The descriptor is opened non-blocking and each
 * read follows a poll, so waiting happens in one place that also watches the clock and wakeFd. A
 * guard object closes the descriptor on each return after a successful open.
 */
#include "platform/posix/small_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorlen1 {
namespace {

// Closes its descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SmallFileEnd ReadSmallFile(const std::string& path, std::size_t cap, std::uint32_t deadlineMs,
                           int wakeFd, std::string* bytes, std::string* why) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(deadlineMs);
  bytes->clear();
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    *why = std::strerror(errno);
    return SmallFileEnd::Failed;
  }
  const Fd fd(opened);
  struct stat st {};
  // A failed fstat is not an error here: the size is then unknown and the cap is enforced by the
  // loop alone.
  if (::fstat(fd.get(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *why = std::strerror(EISDIR);
      return SmallFileEnd::Failed;
    }
    if (S_ISREG(st.st_mode)) {
      if (static_cast<std::uintmax_t>(st.st_size) > cap) return SmallFileEnd::TooLarge;
      bytes->reserve(static_cast<std::size_t>(st.st_size));
    }
  }
  char chunk[64 * 1024];
  for (;;) {
    int waitMs = -1;
    if (deadlineMs > 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on zero-length polls, and left
      // reaches 0 only once the deadline has passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return SmallFileEnd::TimedOut;
      waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, waitMs);
    if (r < 0 && errno != EINTR) {
      *why = std::strerror(errno);
      return SmallFileEnd::Failed;
    }
    if (r > 0 && wakeFd >= 0 && p[1].revents != 0) return SmallFileEnd::Interrupted;
    if (r <= 0 || p[0].revents == 0) continue;  // the deadline or EINTR: see above
    // One byte past the cap is enough to know that the file is too large.
    const std::size_t room = cap + 1 - bytes->size();
    // room is at least 1, since the loop returns once size passes cap; a zero-length read would
    // look like the end of the file.
    const ssize_t k = ::read(fd.get(), chunk, std::min(sizeof chunk, room));
    if (k == 0) return SmallFileEnd::Read;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      *why = std::strerror(errno);
      return SmallFileEnd::Failed;
    }
    bytes->append(chunk, static_cast<std::size_t>(k));
    if (bytes->size() > cap) {
      bytes->clear();
      bytes->shrink_to_fit();
      return SmallFileEnd::TooLarge;
    }
  }
}

}  // namespace quorlen1
