// What the ports of a PosixPortSystem share with it: the interruption they all
// watch and the read progress they report.
#pragma once
#include <poll.h>

#include "platform/posix/posix_port.h"

namespace quorlen1 {

struct PosixPortSystem::Shared {
  int interruptFd = -1;
  bool interrupted = false;
  ReadProgress progress;

  // Latches: once the watched fd has been readable, it stays interrupted.
  bool Interrupted() {
    if (interrupted) return true;
    if (interruptFd < 0) return false;
    pollfd p{interruptFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && p.revents != 0) interrupted = true;
    return interrupted;
  }
};

}  // namespace quorlen1
