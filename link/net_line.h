// Opening a network line, written once over what each system's sockets supply:
// the connect, the watch for a server that hangs up at once, and the Telnet
// COM-PORT negotiation, with the reasons a user reads when one fails.
// Standard C++ only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/exchange.h"  // kQuietWaitMs
#include "capture/port.h"
#include "link/byte_link.h"
#include "link/net_name.h"
#include "link/read_rules.h"

namespace quorlen1::link {

// How long a connect, and then the Telnet negotiation, may take.
constexpr std::uint32_t kConnectTimeoutMs = 5000;
// How long a new connection is watched for a server that hangs up at once (one
// serving another client just now): one interval time-out, the first round of
// the drain before the request. A watch that saw nothing is noted on the port
// (NoteQuiet), so the drain does not wait for it again.
constexpr std::uint32_t kHangUpWatchMs = kQuietWaitMs;
// The most of what such a server says that is read to show: a line of words.
constexpr std::size_t kHangUpWordsMax = 128;

enum class ConnectError : std::uint8_t {
  UnknownHost, LookupFailed, Refused, TimedOut, Unreachable, Interrupted, Other };

class Sockets {
 public:
  virtual ~Sockets() = default;
  // A TCP connection to the name's host (each address the name resolves to, IPv4
  // and IPv6, in turn), TCP_NODELAY set, within kConnectTimeoutMs and ended early
  // by an interruption. Null, with *why and the system's words for it, when none.
  virtual std::unique_ptr<ByteLink> Connect(const NetworkName& name, ConnectError* why,
                                            std::string* words) = 0;
  // Whether the server behind raw (from Connect) hangs up within ms, leaving its
  // data unread; *said: the first line it sent before, if it is known.
  virtual bool HangsUpAtOnce(ByteLink& raw, std::uint32_t ms, std::string* said) = 0;
  virtual bool Interrupted() = 0;
};

// Opens the network line name (IsNetworkName holds): tcp: as a raw byte link whose
// settings are the server's, rfc2217:// as Telnet with COM-PORT agreed. Null, with
// *error, when it cannot: an unknown host (NotFound); a malformed name, a failed
// connect, a server that declines COM-PORT or does not answer in Telnet (Other);
// a server that hangs up at once (Busy, with what it said).
std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name, Sockets& sockets,
                                            ReadProgress progress, OpenError* error);

// A server's words as they may be shown: its first line, printable ASCII only.
std::string FirstLinePrintable(const std::uint8_t* data, std::size_t n);

}  // namespace quorlen1::link
