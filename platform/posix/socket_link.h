// Network lines on POSIX: a TCP connection as a byte link, raw (tcp:HOST:PORT) or
// under Telnet with the COM-PORT option (rfc2217://HOST:PORT). Every wait, the
// connect too, also watches the port system's interruption. Names are resolved
// with getaddrinfo (IPv4 and IPv6, each address in turn); a connect has its own
// time-out; TCP_NODELAY is set, so the request goes out at once; sends never
// raise SIGPIPE.
#pragma once
#include <memory>
#include <string>

#include "capture/port.h"
#include "platform/posix/posix_port.h"

namespace quorlen1 {

// How long a connect, and then the Telnet negotiation, may take.
constexpr unsigned kConnectTimeoutMs = 5000;

// Opens the network line name (link::IsNetworkName holds). Null, with *error, when
// it cannot: an unknown host (NotFound, with the reason); a malformed name, a
// refused or timed-out connect, a server that declines COM-PORT or does not speak
// Telnet (Other, with the reason); a server that hangs up at once (Busy, with
// what it said).
std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name,
                                            std::shared_ptr<PosixPortSystem::Shared> shared,
                                            OpenError* error);

}  // namespace quorlen1
