// Network lines on POSIX: TCP connections as byte links for link/net_line.h.
// Names are resolved with getaddrinfo (on a thread of its own, so that a slow
// name server cannot hold up Ctrl+C or --timeout); every wait, the connect's too, also
// watches the port system's interruption; sends never raise SIGPIPE.
#pragma once
#include <memory>
#include <string>

#include "capture/port.h"
#include "platform/posix/posix_port.h"

namespace quorlen1 {

// Opens the network line name (link::IsNetworkName holds) as link::OpenNetworkLine
// says, reporting read progress as the system's other ports do.
std::unique_ptr<SerialPort> OpenNetworkLine(const std::string& name,
                                            std::shared_ptr<PosixPortSystem::Shared> shared,
                                            OpenError* error);

}  // namespace quorlen1
