/*
 * Carries a serial line's bytes over a non-blocking TCP socket. PosixSockets connects by handing
 * PosixConnect's system calls to link::ConnectTcp, then wraps the connected descriptor in a
 * SocketLink, which reads, sends and drops bytes. Waits go through PollUntil, which also watches
 * the interruption descriptor in the shared state. Links keep that state by shared_ptr, so they
 * may outlive the PosixSockets that made them.
 */
#include "platform/posix/socket_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "link/byte_link.h"
#include "link/net_line.h"
#include "link/tcp_connect.h"
#include "platform/posix/port_shared.h"

namespace quorlen1 {
namespace {

using link::Clock;
using link::Deadline;
using Shared = PosixPortSystem::Shared;

using Wait = link::SocketWait;

// poll on fd for events, and on the interruption, no later than until.
Wait PollUntil(int fd, short events, const Deadline& until, Shared& shared, short* revents) {
  // Each turn works out the remaining time afresh, so a signal that ends poll early neither
  // shortens nor lengthens the wait. Ready means only that poll reported something: revents may
  // hold POLLHUP or POLLERR without the requested event, and the caller's next socket call finds
  // out which.
  for (;;) {
    if (shared.Interrupted()) return Wait::Interrupted;
    const int ms = until.bounded ? link::MillisUntil(until.at, Clock::now()) : -1;
    pollfd p[2] = {{fd, events, 0}, {shared.interruptFd, POLLIN, 0}};
    const nfds_t n = shared.interruptFd >= 0 ? 2 : 1;
    const int r = ::poll(p, n, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    // Tested before fd's own events, so an interruption wins when both are ready. It is recorded
    // in the shared state because later calls on the system's other ports must fail too.
    if (n == 2 && p[1].revents != 0) {
      shared.interrupted = true;
      return Wait::Interrupted;
    }
    if (r == 0) {
      // poll can return before the deadline when ms covers less than the whole wait, so the clock
      // decides whether time is really up.
      if (until.bounded && Clock::now() < until.at) continue;
      return Wait::TimedOut;
    }
    *revents = p[0].revents;
    return Wait::Ready;
  }
}

// Owns the descriptor. Close sets fd_ to -1, which keeps the destructor from closing it again and
// makes WaitForBytes and Usable report the link as gone.
class SocketLink : public link::ByteLink {
 public:
  SocketLink(int fd, std::shared_ptr<Shared> shared) : fd_(fd), shared_(std::move(shared)) {}
  ~SocketLink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  Result WaitForBytes(const Deadline& until) override {
    if (fd_ < 0) return Result::Failed;
    short revents = 0;
    switch (PollUntil(fd_, POLLIN, until, *shared_, &revents)) {
      case Wait::Ready: return Result::Ready;  // a hang-up too: Take sees it
      case Wait::TimedOut: return Result::TimedOut;
      default: return Result::Failed;
    }
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override {
    *taken = 0;
    // Does not block: with nothing waiting it returns true and *taken stays 0. n must be above 0,
    // because a zero-length recv returns 0 and would be taken for a closed connection.
    const ssize_t k = ::recv(fd_, out, n, MSG_DONTWAIT);
    if (k < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (k == 0) return false;  // the server closed the connection
    *taken = static_cast<std::uint32_t>(k);
    *arrival = Clock::now();
    return true;
  }
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent,
            const Deadline& until) override {
    *sent = 0;
    while (*sent < n) {
      // Sending comes before waiting, so even an expired deadline lets through what the socket's
      // buffer accepts at once. MSG_NOSIGNAL turns a broken connection into an error return
      // instead of a SIGPIPE that could end the process.
      const ssize_t k = ::send(fd_, data + *sent, n - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) {
        *sent += static_cast<std::uint32_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // reset, closed
      short revents = 0;
      const Wait w = PollUntil(fd_, POLLOUT, until, *shared_, &revents);
      if (w == Wait::TimedOut) return true;  // a time-out: success with fewer bytes
      // An interruption or a poll failure fails the send, though *sent still tells how many bytes
      // had been accepted.
      if (w != Wait::Ready) return false;
    }
    return true;
  }
  // What has come by now, and no more: a server that sends faster than this end
  // drops must not keep the drop going; the drain then sees the bytes still coming.
  bool DropInput() override {
    int waiting = 0;
    // The count is taken once and bounds the loop: with 10000 bytes waiting, the reads ask for
    // 4096, 4096 and 1808, and bytes arriving meanwhile stay queued.
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return false;
    std::uint8_t sink[4096];
    std::size_t left = waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    while (left > 0) {
      if (shared_->Interrupted()) return false;
      const ssize_t k = ::recv(fd_, sink, std::min(left, sizeof sink), MSG_DONTWAIT);
      if (k > 0) {
        left -= std::min(left, static_cast<std::size_t>(k));
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // else closed, reset
    }
    // A hang-up fails the drop, as a read of it would; new bytes stay.
    for (;;) {
      // Peeking tests for a hang-up without consuming a new byte: 0 means the far end closed,
      // while EAGAIN means the line is open and empty.
      const ssize_t k = ::recv(fd_, sink, 1, MSG_PEEK | MSG_DONTWAIT);
      if (k < 0 && errno == EINTR) continue;
      return k > 0 || (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
  }
  bool Queued(std::uint32_t* n) override {
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return false;
    *n = static_cast<std::uint32_t>(waiting > 0 ? waiting : 0);
    return true;
  }
  int fd() const { return fd_; }
  bool Usable() override { return fd_ >= 0 && !shared_->Interrupted(); }
  bool Close() override {
    // fd_ is cleared even when close reports an error, since the number may already belong to
    // another descriptor and must not be closed twice.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
  std::shared_ptr<Shared> shared_;
};

// What a connect needs of POSIX, for link::ConnectTcp.
struct PosixConnect {
  using Socket = int;
  using Address = addrinfo;
  struct Lookup {
    // Starts as a failure, so a Lookup that Resolve never filled cannot pass for a successful one.
    int rc = EAI_FAIL;
    // Owns the whole address list. The pointers from First and Next lead into it, so the Lookup
    // must outlive their use.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> found{nullptr, ::freeaddrinfo};
  };
  Shared& shared;

  // Static and given only the two strings, so it touches none of the shared state and can run
  // apart from the waiting thread.
  static Lookup Resolve(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number; a service name makes the lookup fail instead of being searched
    // for.
    hints.ai_flags = AI_NUMERICSERV;
    Lookup l;
    addrinfo* found = nullptr;
    l.rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    l.found.reset(found);
    return l;
  }
  static bool LookupFailed(const Lookup& l, link::ConnectError* why, std::string* words) {
    if (l.rc == 0) return false;
    const bool unknown = l.rc == EAI_NONAME || l.rc == EAI_FAIL
#if defined(EAI_NODATA)
                         || l.rc == EAI_NODATA
#endif
        ;
    *why = unknown ? link::ConnectError::UnknownHost : link::ConnectError::LookupFailed;
    *words = ::gai_strerror(l.rc);
    return true;
  }
  static const addrinfo* First(const Lookup& l) { return l.found.get(); }
  static const addrinfo* Next(const addrinfo& a) { return a.ai_next; }
  // Non-blocking from the start, so that connect returns at once and the wait for it can be
  // interrupted. *error means something only when this returns false.
  static bool Open(const addrinfo& a, int* fd, int* error) {
    *fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    *error = errno;
    return *fd >= 0;
  }
  static bool StartConnect(int fd, const addrinfo& a, int* error) {
    if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return true;
    *error = errno;
    // EINPROGRESS counts as started. The outcome is known only after WaitWritable, when
    // PendingError gives 0 for a connection made or the errno of the failure.
    return *error == EINPROGRESS;
  }
  Wait WaitWritable(int fd, const Deadline& until) {
    short revents = 0;
    return PollUntil(fd, POLLOUT, until, shared, &revents);
  }
  static int LastError() { return errno; }
  static int PendingError(int fd) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // A failed connect makes the socket writable as well, so SO_ERROR is what tells success from
    // failure. Reading it also clears it, so a second call would not repeat the error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    return soError;
  }
  static void NoDelay(int fd) {
    // Sends small writes without waiting to gather more. The result is ignored because the
    // connection works without the option, only with more delay.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  static void Close(int fd) { ::close(fd); }
  bool Interrupted() { return shared.Interrupted(); }
  static link::ConnectError Reason(int error, std::string* words) {
    // *words is set only for errors without a category of their own; the named ones leave it
    // untouched.
    switch (error) {
      case ECONNREFUSED: return link::ConnectError::Refused;
      case ETIMEDOUT: return link::ConnectError::TimedOut;
      case ENETUNREACH:
      case EHOSTUNREACH: return link::ConnectError::Unreachable;
      case EINTR: return link::ConnectError::Interrupted;
      default: *words = std::strerror(error); return link::ConnectError::Other;
    }
  }
};

class PosixSockets : public link::Sockets {
 public:
  explicit PosixSockets(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::unique_ptr<link::ByteLink> Connect(const link::NetworkName& n, link::ConnectError* why,
                                          std::string* words) override {
    PosixConnect system{*shared_};
    const std::optional<int> fd = link::ConnectTcp(system, n, why, words);
    if (!fd) return nullptr;
    // The new link takes over the descriptor and closes it from here on.
    return std::make_unique<SocketLink>(*fd, shared_);
  }

  // Only a hang-up wakes this wait, not the board's bytes.
  bool HangsUpAtOnce(link::ByteLink& raw, std::uint32_t ms, std::string* said) override {
    // The cast is unchecked: raw must be a link made by this class's Connect.
    const int fd = static_cast<SocketLink&>(raw).fd();
    short revents = 0;
    const Deadline watch{true, link::After(Clock::now(), ms)};
    // POLLRDHUP reports that the far end has finished sending; poll adds POLLHUP and POLLERR
    // unasked. A time-out, an interruption and a poll failure all count as no hang-up.
    if (PollUntil(fd, POLLRDHUP, watch, *shared_, &revents) != Wait::Ready ||
        (revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
      return false;
    }
    std::uint8_t words[link::kHangUpWordsMax];
    // Peeked, so the server's parting words stay queued for a later read. If none came, the length
    // passed on is 0.
    const ssize_t k = ::recv(fd, words, sizeof words, MSG_PEEK | MSG_DONTWAIT);
    *said = link::FirstLinePrintable(words, k > 0 ? static_cast<std::size_t>(k) : 0);
    return true;
  }

  bool Interrupted() override { return shared_->Interrupted(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name,
                                            std::shared_ptr<PosixPortSystem::Shared> shared,
                                            OpenError* error) {
  // Copied before the next line moves shared away, which leaves the pointer empty.
  ReadProgress progress = shared->progress;
  PosixSockets sockets(std::move(shared));
  return link::OpenNetworkLine(name, sockets, std::move(progress), error);
}

}  // namespace quorlen1
