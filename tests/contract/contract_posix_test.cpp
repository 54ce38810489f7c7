// The port contract for the termios backend, on a pseudo-terminal pair.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/posix/posix_port.h"
#include "tests/contract/port_contract.h"
#include "tests/contract/pty_peer.h"

namespace quorlen1 {
namespace {

using contract::ContractTarget;

// Used twice, for target.capabilities and in the Q1_PORT_CONTRACT line, so the fixture and the
// instantiated contract name the same set.
constexpr unsigned kCapabilities = contract::kRealTime | contract::kNames | contract::kExclusive |
                                   contract::kNotSerialFile | contract::kLineSettings;

class PosixContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    peer = std::make_unique<testing::PtyPeer>(pty.master());
    char tmpl[] = "/tmp/q1-plain-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Kept before the write is checked: TearDown runs even after a fatal failure in SetUp, and
    // removes the file by this name.
    plainFile = tmpl;
    const char text[] = "plain contents\n";
    // The terminating null is left out, so 15 bytes go into the file.
    ASSERT_EQ(::write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    ::close(fd);

    target.capabilities = kCapabilities;
    target.ports = &ports;
    target.peer = peer.get();
    target.portName = pty.path();
    target.missingName = "/dev/q1-no-such-port";
    target.notSerialName = plainFile;
    target.rawLineDropsSoftFlow = true;
    // Opens the file afresh on each call, so the result is what is on disk then, not what SetUp
    // wrote.
    target.notSerialContents = [this] {
      std::ifstream in(plainFile, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const int slave = pty.slave();
    // Changes only the flow bits of the current settings; the rest of the termios goes back as it
    // was read.
    target.presetFlow = [slave](bool rtscts, bool xonxoff) {
      termios t{};
      if (tcgetattr(slave, &t) != 0) return false;
      t.c_cflag = rtscts ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~static_cast<tcflag_t>(CRTSCTS));
      const auto soft = static_cast<tcflag_t>(IXON | IXOFF);
      t.c_iflag = xonxoff ? (t.c_iflag | soft) : (t.c_iflag & ~soft);
      return tcsetattr(slave, TCSANOW, &t) == 0;
    };
    target.readFlow = [slave](bool& rtscts, bool& xonxoff) {
      termios t{};
      if (tcgetattr(slave, &t) != 0) return false;
      rtscts = (t.c_cflag & CRTSCTS) != 0;
      // Soft flow counts as on only with both directions set; IXON alone gives false.
      xonxoff = (t.c_iflag & IXON) != 0 && (t.c_iflag & IXOFF) != 0;
      return true;
    };
  }
  void TearDown() override {
    peer.reset();
    // Empty when SetUp stopped before mkstemp had made a file.
    if (!plainFile.empty()) std::remove(plainFile.c_str());
  }

  // Declared before peer, which is built on its master end, and so destroyed after it.
  testing::PtyPair pty;
  std::unique_ptr<testing::PtyPeer> peer;
  PosixPortSystem ports;
  std::string plainFile;
  ContractTarget target;
};

Q1_PORT_CONTRACT(PosixPty, PosixContract, kCapabilities);

}  // namespace
}  // namespace quorlen1
