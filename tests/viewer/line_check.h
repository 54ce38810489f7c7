// How a test sees a line from outside the viewer: its settings, and what another
// program meets that opens it.
#pragma once
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/posix_port.h"

namespace quorlen1::viewer::testing {

inline termios TermiosOf(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ::tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

// Settings no capture leaves behind (9600 baud, software flow control), so a
// line not given back as found shows.
inline void SetUnusualTermios(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  ::tcgetattr(fd, &t);
  t.c_iflag |= IXON | IXOFF;
  ::cfsetospeed(&t, B9600);
  ::cfsetispeed(&t, B9600);
  ::tcsetattr(fd, TCSANOW, &t);
  ::close(fd);
}

inline bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What another program meets that opens path now: None when it opens.
inline OpenFailure OpenAsAnotherProgram(const std::string& path) {
  PosixPortSystem other;
  OpenError error;
  std::unique_ptr<SerialPort> port = other.CreateFile(path, &error);
  if (port == nullptr) return error.failure;
  port->CloseHandle();
  return OpenFailure::None;
}

}  // namespace quorlen1::viewer::testing
