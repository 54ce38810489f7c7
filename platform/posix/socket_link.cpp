#include "platform/posix/socket_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/byte_link.h"
#include "link/net_name.h"
#include "link/telnet_link.h"
#include "platform/posix/port_shared.h"

namespace quorlen1 {
namespace {

using link::Clock;
using link::Deadline;
using Shared = PosixPortSystem::Shared;

// How long a new connection is watched for a server that hangs up at once (one
// that serves another client just now).
constexpr int kHangUpWatchMs = 100;

enum class Wait : std::uint8_t { Ready, TimedOut, Interrupted, Failed };

// poll on fd for events, and on the interruption, no later than until.
Wait PollUntil(int fd, short events, const Deadline& until, Shared& shared, short* revents) {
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
    if (n == 2 && p[1].revents != 0) {
      shared.interrupted = true;
      return Wait::Interrupted;
    }
    if (r == 0) {
      if (until.bounded && Clock::now() < until.at) continue;
      return Wait::TimedOut;
    }
    *revents = p[0].revents;
    return Wait::Ready;
  }
}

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
      if (w != Wait::Ready) return false;
    }
    return true;
  }
  bool DropInput() override {
    std::uint8_t sink[4096];
    for (;;) {
      const ssize_t k = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (k > 0) continue;
      if (k < 0 && errno == EINTR) continue;
      return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  bool Queued(std::uint32_t* n) override {
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return false;
    *n = static_cast<std::uint32_t>(waiting > 0 ? waiting : 0);
    return true;
  }
  bool Close() override {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
  std::shared_ptr<Shared> shared_;
};

struct Failure {
  OpenFailure failure;
  std::string detail;
};

// Connects to one address, no later than until; -1 with *why on failure.
int ConnectOne(const addrinfo& a, const Deadline& until, Shared& shared, int* err) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  short revents = 0;
  const Wait w = PollUntil(fd, POLLOUT, until, shared, &revents);
  if (w != Wait::Ready) {
    *err = w == Wait::TimedOut ? ETIMEDOUT : EINTR;
    ::close(fd);
    return -1;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    *err = soError;
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string Where(const link::NetworkName& n) {
  return (n.host.find(':') != std::string::npos ? "[" + n.host + "]" : n.host) + ":" + n.port;
}

// A connected socket to the name's host, or -1 with *why.
int Connect(const link::NetworkName& n, Shared& shared, Failure* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(n.host.c_str(), n.port.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) {
      *why = {OpenFailure::NotFound, "unknown host " + n.host};
    } else if (rc == EAI_AGAIN) {
      *why = {OpenFailure::Other, "the name " + n.host + " cannot be looked up just now"};
    } else {
      *why = {OpenFailure::Other, std::string("looking up ") + n.host + ": " + ::gai_strerror(rc)};
    }
    return -1;
  }
  const Deadline until{true, link::After(Clock::now(), kConnectTimeoutMs)};
  int err = ECONNREFUSED;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectOne(*a, until, shared, &err);
    if (err == EINTR || err == ETIMEDOUT) break;
  }
  ::freeaddrinfo(found);
  if (fd >= 0) return fd;
  switch (err) {
    case ECONNREFUSED:
      *why = {OpenFailure::Other, "connection refused: nothing listens on " + Where(n)};
      break;
    case ETIMEDOUT:
      *why = {OpenFailure::Other, "connect timed out after " +
                                      std::to_string(kConnectTimeoutMs / 1000) + " s"};
      break;
    case ENETUNREACH:
    case EHOSTUNREACH:
      *why = {OpenFailure::Other, "no route to " + n.host};
      break;
    case EINTR:
      *why = {OpenFailure::Other, "interrupted"};
      break;
    default:
      *why = {OpenFailure::Other, std::strerror(err)};
  }
  return -1;
}

const char kBusyDetail[] = "the server closed the connection at once (serving another client?)";

std::string BusyDetail(const std::string& said) {
  if (said.empty()) return kBusyDetail;
  return "the server said \"" + said + "\" and closed the connection";
}

}  // namespace

std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name,
                                            std::shared_ptr<PosixPortSystem::Shared> shared,
                                            OpenError* error) {
  auto fail = [error](OpenFailure failure, std::string detail) {
    if (error) *error = {failure, std::move(detail)};
    return nullptr;
  };
  link::NetworkName n;
  std::string why;
  if (!link::ParseNetworkName(name, &n, &why)) return fail(OpenFailure::Other, why);
  Failure f{OpenFailure::None, ""};
  const int fd = Connect(n, *shared, &f);
  if (fd < 0) return fail(f.failure, f.detail);
  auto raw = std::make_unique<SocketLink>(fd, shared);
  ReadProgress progress = shared->progress;

  if (n.kind == link::NetworkName::Kind::Raw) {
    // A server busy with another client accepts and hangs up at once, perhaps
    // with a word of why; only a hang-up wakes this wait, not the board's bytes.
    short revents = 0;
    const Deadline watch{true, link::After(Clock::now(), kHangUpWatchMs)};
    const Wait w = PollUntil(fd, POLLRDHUP, watch, *shared, &revents);
    if (w == Wait::Interrupted) return fail(OpenFailure::Other, "interrupted");
    if (w == Wait::Ready && (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      char said[128];
      const ssize_t k = ::recv(fd, said, sizeof said, MSG_PEEK | MSG_DONTWAIT);
      std::string words;
      for (ssize_t i = 0; i < k; ++i) {
        const char c = said[i];
        if (c == '\r' || c == '\n') break;
        words += (c >= 0x20 && c < 0x7F) ? c : '?';
      }
      return fail(OpenFailure::Busy, BusyDetail(words));
    }
    return std::make_unique<link::LinkPort>(std::move(raw), std::make_unique<link::FarEndSettings>(),
                                            std::move(progress));
  }

  auto telnet = std::make_unique<link::TelnetLink>(std::move(raw));
  const Deadline until{true, link::After(Clock::now(), kConnectTimeoutMs)};
  switch (telnet->Negotiate(until)) {
    case link::TelnetLink::Agreement::Agreed: break;
    case link::TelnetLink::Agreement::Declined:
      return fail(OpenFailure::Other,
                  "the server declined the COM-PORT option of RFC 2217 (for a raw line use tcp:" +
                      Where(n) + ")");
    case link::TelnetLink::Agreement::Closed: return fail(OpenFailure::Busy, kBusyDetail);
    case link::TelnetLink::Agreement::NoAnswer:
      return fail(OpenFailure::Other,
                  "no Telnet answer within " + std::to_string(kConnectTimeoutMs / 1000) +
                      " s (a raw TCP port? then use tcp:" + Where(n) + ")");
    case link::TelnetLink::Agreement::Failed:
      // Cut off in the greeting: a server that serves another client resets it.
      if (!shared->Interrupted()) return fail(OpenFailure::Busy, kBusyDetail);
      return fail(OpenFailure::Other, "interrupted");
  }
  std::string said;
  if (telnet->HangsUp({true, link::After(Clock::now(), kHangUpWatchMs)}, &said)) {
    return fail(OpenFailure::Busy, BusyDetail(said));
  }
  if (shared->Interrupted()) return fail(OpenFailure::Other, "interrupted");
  link::TelnetLink& session = *telnet;
  auto settings = std::make_unique<link::ComPortSettings>(session);
  return std::make_unique<link::LinkPort>(std::move(telnet), std::move(settings),
                                          std::move(progress));
}

}  // namespace quorlen1
