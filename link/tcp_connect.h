// A TCP connect as Sockets::Connect promises it, written once: the name looked up
// on a thread of its own (a slow name server holds up neither Ctrl+C nor the
// deadline), each address it gives tried in turn with a non-blocking connect,
// all under one kConnectTimeoutMs deadline and the interruption, and the
// failure told in one wording. Each system supplies only its calls, as a
// System type with:
//   Socket                       a socket as the system holds it
//   Lookup                       the looked-up addresses (movable; owns them)
//   Address                      one of them
//   static Lookup Resolve(const std::string& host, const std::string& port)
//                                the blocking lookup: runs on its own thread and
//                                may outlive the caller, so it is static
//   bool LookupFailed(const Lookup&, ConnectError*, std::string* words)
//                                why a lookup found nothing, in the system's words
//   const Address* First(const Lookup&), Next(const Address&)   (null at the end)
//   bool Open(const Address&, Socket*, int* error)   a non-blocking socket
//   bool StartConnect(Socket, const Address&, int* error)
//                                true when the connect is made or under way
//   SocketWait WaitWritable(Socket, const Deadline&)  also ended by the interruption
//   int LastError()              the error of the call that just failed
//   int PendingError(Socket)     the connect's result (0: made)
//   void NoDelay(Socket), void Close(Socket)
//   bool Interrupted()
//   ConnectError Reason(int error, std::string* words)
//                                what an error means; words only for Other
// Standard C++ only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "link/bounded_call.h"
#include "link/net_line.h"
#include "link/net_name.h"
#include "link/read_rules.h"

namespace quorlen1::link {

// What a socket wait came to.
enum class SocketWait : std::uint8_t { Ready, TimedOut, Interrupted, Failed };

namespace detail {

// One address, no later than until: the connected socket, or none with why (and
// words for Other).
template <typename System>
std::optional<typename System::Socket> ConnectOne(System& system, const typename System::Address& a,
                                                  const Deadline& until, ConnectError* why,
                                                  std::string* words) {
  using Socket = typename System::Socket;
  int error = 0;
  Socket s{};
  if (!system.Open(a, &s, &error)) {
    *why = system.Reason(error, words);
    return std::nullopt;
  }
  // The socket goes with every way out but success.
  struct Closer {
    System& system;
    Socket s;
    bool keep = false;
    ~Closer() {
      if (!keep) system.Close(s);
    }
  } closer{system, s};
  if (!system.StartConnect(s, a, &error)) {
    *why = system.Reason(error, words);
    return std::nullopt;
  }
  switch (system.WaitWritable(s, until)) {
    case SocketWait::Ready: break;
    case SocketWait::TimedOut: *why = ConnectError::TimedOut; return std::nullopt;
    case SocketWait::Interrupted: *why = ConnectError::Interrupted; return std::nullopt;
    case SocketWait::Failed: *why = system.Reason(system.LastError(), words); return std::nullopt;
  }
  error = system.PendingError(s);
  if (error != 0) {
    *why = system.Reason(error, words);
    return std::nullopt;
  }
  system.NoDelay(s);
  closer.keep = true;
  return s;
}

}  // namespace detail

// A TCP connection to the name's host within kConnectTimeoutMs, as
// Sockets::Connect says; none, with *why and the system's words, when none is made.
template <typename System>
std::optional<typename System::Socket> ConnectTcp(System& system, const NetworkName& name,
                                                  ConnectError* why, std::string* words) {
  using Lookup = typename System::Lookup;
  const Deadline until{true, After(Clock::now(), kConnectTimeoutMs)};
  const std::string host = name.host, port = name.port;
  std::optional<Lookup> lookup = CallBounded<Lookup>([host, port] { return System::Resolve(host, port); },
                                                     until, [&system] { return system.Interrupted(); });
  if (!lookup) {
    *why = system.Interrupted() ? ConnectError::Interrupted : ConnectError::LookupFailed;
    *words = "no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
    return std::nullopt;
  }
  if (system.LookupFailed(*lookup, why, words)) return std::nullopt;
  // A name with no address is refused, as a connect to each of none would be.
  ConnectError last = ConnectError::Refused;
  std::string lastWords;
  for (const auto* a = system.First(*lookup); a != nullptr; a = system.Next(*a)) {
    if (auto s = detail::ConnectOne(system, *a, until, &last, &lastWords)) return s;
    // The deadline and the interruption hold for every address alike.
    if (last == ConnectError::TimedOut || last == ConnectError::Interrupted) break;
  }
  *why = last;
  if (last == ConnectError::Other) *words = lastWords;
  return std::nullopt;
}

}  // namespace quorlen1::link
