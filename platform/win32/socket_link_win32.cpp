// <windows.h> as our sources take it (lean, so it brings no old Winsock), then Winsock 2.
#include "platform/win32/win32_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/socket_link_win32.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "link/byte_link.h"
#include "link/net_line.h"
#include "link/net_name.h"
#include "link/tcp_connect.h"
#include "platform/win32/text_win32.h"
#include "platform/win32/win32_handles.h"

namespace quorlen1 {
namespace {

using link::Clock;
using link::Deadline;

// The longest one wait lasts before it looks at the interruption again.
constexpr std::uint32_t kSliceMs = 20;

using Wait = link::SocketWait;

// Winsock for the life of the process, started on first use.
bool WinsockReady() {
  // A static local is set up once, even when several threads arrive together. A failed start is
  // remembered too, and later calls return false without trying again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// select on s for reading or writing (and errors), no later than until, in slices.
Wait SelectUntil(SOCKET s, bool forWrite, const Deadline& until, const std::function<bool()>& ended) {
  for (;;) {
    if (ended()) return Wait::Interrupted;
    std::uint32_t ms = kSliceMs;
    if (until.bounded) {
      const int left = link::MillisUntil(until.at, Clock::now());
      if (left <= 0) {
        ms = 0;
      } else {
        ms = std::min<std::uint32_t>(ms, static_cast<std::uint32_t>(left));
      }
    }
    fd_set main, errors;
    FD_ZERO(&main);
    FD_ZERO(&errors);
    FD_SET(s, &main);
    FD_SET(s, &errors);
    timeval tv{0, static_cast<long>(ms) * 1000};
    const int r = ::select(0, forWrite ? nullptr : &main, forWrite ? &main : nullptr, &errors, &tv);
    if (r == SOCKET_ERROR) return Wait::Failed;
    if (r > 0) return Wait::Ready;
    if (until.bounded && Clock::now() >= until.at) return Wait::TimedOut;
  }
}

class WinsockLink : public link::ByteLink {
 public:
  WinsockLink(SOCKET s, std::function<bool()> ended) : s_(s), ended_(std::move(ended)) {}
  WinsockLink(const WinsockLink&) = delete;
  WinsockLink& operator=(const WinsockLink&) = delete;

  Result WaitForBytes(const Deadline& until) override {
    if (!ahead_.empty()) return Result::Ready;
    switch (SelectUntil(s_.get(), false, until, ended_)) {
      case Wait::Ready: return Result::Ready;  // a hang-up too: Take sees it
      case Wait::TimedOut: return Result::TimedOut;
      default: return Result::Failed;
    }
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override {
    *taken = 0;
    if (!ahead_.empty()) {
      const std::size_t k = std::min<std::size_t>(n, ahead_.size());
      std::copy(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(k), out);
      ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(k));
      *taken = static_cast<std::uint32_t>(k);
      *arrival = aheadArrival_;
      return true;
    }
    const int k = ::recv(s_.get(), reinterpret_cast<char*>(out), static_cast<int>(std::min<std::uint32_t>(n, 1u << 20)), 0);
    if (k == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK;
    if (k == 0) return false;  // the server closed the connection
    *taken = static_cast<std::uint32_t>(k);
    *arrival = Clock::now();
    return true;
  }
  bool Send(const std::uint8_t* data, std::uint32_t n, std::uint32_t* sent,
            const Deadline& until) override {
    *sent = 0;
    while (*sent < n) {
      const int k = ::send(s_.get(), reinterpret_cast<const char*>(data + *sent),
                           static_cast<int>(std::min<std::uint32_t>(n - *sent, 1u << 20)), 0);
      if (k > 0) {
        *sent += static_cast<std::uint32_t>(k);
        continue;
      }
      if (k == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
      const Wait w = SelectUntil(s_.get(), true, until, ended_);
      if (w == Wait::TimedOut) return true;  // a time-out: success with fewer bytes
      if (w != Wait::Ready) return false;
    }
    return true;
  }
  // What has come by now, and no more: a server that sends faster than this end
  // drops would keep a drop that reads until the socket is empty going for ever,
  // past the deadline and Ctrl+C. The drain then sees the bytes still coming.
  bool DropInput() override {
    ahead_.clear();
    u_long waiting = 0;
    if (::ioctlsocket(s_.get(), static_cast<long>(FIONREAD), &waiting) != 0) return false;
    char sink[4096];
    while (waiting > 0) {
      if (ended_()) return false;
      const int k = ::recv(s_.get(), sink, static_cast<int>(std::min<u_long>(waiting, sizeof sink)), 0);
      if (k > 0) {
        waiting -= std::min<u_long>(waiting, static_cast<u_long>(k));
        continue;
      }
      return k == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;  // else closed, reset
    }
    // A hang-up fails the drop, as a read of it would; new bytes stay.
    const int k = ::recv(s_.get(), sink, 1, MSG_PEEK);
    return k > 0 || (k == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK);
  }
  bool Queued(std::uint32_t* n) override {
    u_long waiting = 0;
    if (::ioctlsocket(s_.get(), static_cast<long>(FIONREAD), &waiting) != 0) return false;
    *n = static_cast<std::uint32_t>(waiting + ahead_.size());
    return true;
  }
  // Reads what the server sends, up to most bytes, until it hangs up (true) or
  // the deadline comes. What it read stays the link's, taken before the socket's:
  // Winsock cannot peek past data to see the end of a stream.
  bool ReadsToHangUp(const Deadline& until, std::size_t most) {
    while (ahead_.size() < most) {
      if (SelectUntil(s_.get(), false, until, ended_) != Wait::Ready) return false;
      char words[link::kHangUpWordsMax];
      const int k = ::recv(s_.get(), words, static_cast<int>(std::min(most - ahead_.size(), sizeof words)), 0);
      if (k == 0) return true;
      if (k == SOCKET_ERROR) {
        if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
        return true;  // reset
      }
      ahead_.insert(ahead_.end(), words, words + k);
      aheadArrival_ = Clock::now();
    }
    return false;
  }
  const std::vector<std::uint8_t>& ahead() const { return ahead_; }
  bool Close() override { return s_.Close(); }
  bool Usable() override { return s_.valid() && !ended_(); }

 private:
  win32::UniqueSocket s_;
  std::function<bool()> ended_;
  std::vector<std::uint8_t> ahead_;  // read before the link was handed on
  Clock::time_point aheadArrival_{};
};

// What a connect needs of Winsock, for link::ConnectTcp.
struct WinsockConnect {
  using Socket = SOCKET;
  using Address = ADDRINFOW;
  struct Lookup {
    int rc = WSANO_RECOVERY;
    std::unique_ptr<ADDRINFOW, void (*)(ADDRINFOW*)> found{nullptr, [](ADDRINFOW* a) { ::FreeAddrInfoW(a); }};
  };
  const std::function<bool()>& ended;

  static Lookup Resolve(const std::string& host, const std::string& port) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    Lookup l;
    ADDRINFOW* found = nullptr;
    l.rc = ::GetAddrInfoW(WideFromUtf8(host).c_str(), WideFromUtf8(port).c_str(), &hints, &found);
    l.found.reset(found);
    return l;
  }
  static bool LookupFailed(const Lookup& l, link::ConnectError* why, std::string* words) {
    if (l.rc == 0) return false;
    const bool unknown = l.rc == WSAHOST_NOT_FOUND || l.rc == WSANO_DATA || l.rc == WSANO_RECOVERY;
    *why = unknown ? link::ConnectError::UnknownHost : link::ConnectError::LookupFailed;
    *words = "error " + std::to_string(l.rc);
    return true;
  }
  static const ADDRINFOW* First(const Lookup& l) { return l.found.get(); }
  static const ADDRINFOW* Next(const ADDRINFOW& a) { return a.ai_next; }
  static bool Open(const ADDRINFOW& a, SOCKET* s, int* error) {
    *s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (*s == INVALID_SOCKET) {
      *error = ::WSAGetLastError();
      return false;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(*s, static_cast<long>(FIONBIO), &nonBlocking);
    return true;
  }
  static bool StartConnect(SOCKET s, const ADDRINFOW& a, int* error) {
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != SOCKET_ERROR) return true;
    *error = ::WSAGetLastError();
    return *error == WSAEWOULDBLOCK;
  }
  Wait WaitWritable(SOCKET s, const Deadline& until) { return SelectUntil(s, true, until, ended); }
  static int LastError() { return ::WSAGetLastError(); }
  static int PendingError(SOCKET s) {
    int soError = 0;
    int len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
      soError = ::WSAGetLastError();
    }
    return soError;
  }
  static void NoDelay(SOCKET s) {
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  static void Close(SOCKET s) { ::closesocket(s); }
  bool Interrupted() { return ended(); }
  static link::ConnectError Reason(int error, std::string* words) {
    switch (error) {
      case WSAECONNREFUSED: return link::ConnectError::Refused;
      case WSAETIMEDOUT: return link::ConnectError::TimedOut;
      case WSAENETUNREACH:
      case WSAEHOSTUNREACH: return link::ConnectError::Unreachable;
      case WSAEINTR: return link::ConnectError::Interrupted;
      default: *words = "Winsock error " + std::to_string(error); return link::ConnectError::Other;
    }
  }
};

class WinsockSockets : public link::Sockets {
 public:
  explicit WinsockSockets(std::function<bool()> ended) : ended_(std::move(ended)) {}

  std::unique_ptr<link::ByteLink> Connect(const link::NetworkName& n, link::ConnectError* why,
                                          std::string* words) override {
    if (!WinsockReady()) {
      *why = link::ConnectError::Other;
      *words = "Winsock cannot be started";
      return nullptr;
    }
    WinsockConnect system{ended_};
    const std::optional<SOCKET> s = link::ConnectTcp(system, n, why, words);
    if (!s) return nullptr;
    return std::make_unique<WinsockLink>(*s, ended_);
  }

  // A server's words before it hangs up are read, as far as kHangUpWordsMax: a
  // board's bytes that fill that are no hang-up, and stay for the capture.
  bool HangsUpAtOnce(link::ByteLink& raw, std::uint32_t ms, std::string* said) override {
    // The cast is unchecked: raw must be a link that this class's Connect made.
    auto& line = static_cast<WinsockLink&>(raw);
    const Deadline watch{true, link::After(Clock::now(), ms)};
    // False leaves what was read in the link's ahead_, where the next Take finds it.
    if (!line.ReadsToHangUp(watch, link::kHangUpWordsMax)) return false;
    *said = link::FirstLinePrintable(line.ahead().data(), line.ahead().size());
    return true;
  }

  bool Interrupted() override { return ended_(); }

 private:
  std::function<bool()> ended_;
};

}  // namespace

// Network lines over Winsock.
class Win32CapturePorts::Network : public PortSystem {
 public:
  explicit Network(std::function<bool()> ended) : ended_(std::move(ended)) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    // Lives for this call only; a link it makes keeps its own copy of ended_.
    WinsockSockets sockets(ended_);
    return link::OpenNetworkLine(name, sockets, {}, error);
  }
  void Sleep(std::uint32_t ms) override { ::Sleep(ms); }

 private:
  std::function<bool()> ended_;
};

// Both under one interruption and one deadline. The serial port's opens and
// writes block in the system and only a cancel ends them, and its reads are kept
// under the read rules there; the network's waits look for the end themselves.
Win32CapturePorts::Win32CapturePorts(PortSystem& serial, ConsoleInterrupt& interrupt,
                                     std::uint32_t deadlineMs, PortReadProgress progress)
    : network_(std::make_unique<Network>([this] { return networkOuter_ && networkOuter_->Ended(); })),
      serialOuter_(std::make_unique<InterruptiblePortSystem>(serial, interrupt, deadlineMs,
                                                             InterruptiblePortSystem::Inner::SerialDriver,
                                                             std::move(progress))),
      networkOuter_(std::make_unique<InterruptiblePortSystem>(
          *network_, interrupt, deadlineMs, InterruptiblePortSystem::Inner::OwnWaits)) {
  connectors_.Supply(ConnectorKind::SerialDevice, [this](const std::string& name, OpenError* error) {
    return serialOuter_->CreateFile(name, error);
  });
  const LineOpener network = [this](const std::string& name, OpenError* error) {
    return networkOuter_->CreateFile(name, error);
  };
  connectors_.Supply(ConnectorKind::RawTcp, network);
  connectors_.Supply(ConnectorKind::TelnetComPort, network);
}

// Defined here, where Network is complete, as its unique_ptr needs. Members go in reverse order,
// so networkOuter_ is gone before the network_ it refers to. Network links hold a callback into
// this object, so they must not be used after it.
Win32CapturePorts::~Win32CapturePorts() = default;

std::unique_ptr<SerialPort> Win32CapturePorts::CreateFile(const std::string& name,
                                                          OpenError* error) {
  if (error) *error = OpenError{};
  return connectors_.Open(name, error);
}

// Either wrapper would do for a sleep, since both were given the same interruption and deadline.
void Win32CapturePorts::Sleep(std::uint32_t ms) { serialOuter_->Sleep(ms); }

}  // namespace quorlen1
