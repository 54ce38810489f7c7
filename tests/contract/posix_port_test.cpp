// What the termios backend does beyond the common contract: how termios maps to
// the line record and back, what it refuses, and how it meets a vanished far end.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/posix/posix_port.h"
#include "tests/contract/pty_peer.h"

namespace quorlen1 {
namespace {

class PosixPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  termios Native() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.slave(), &t), 0);
    return t;
  }
  void SetNative(const termios& t) { ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0); }

  testing::PtyPair pty;
  PosixPortSystem ports;
};

TEST_F(PosixPortTest, LineRecordMirrorsTheTermiosFound) {
  struct Case {
    speed_t speed;
    tcflag_t cflag;
    std::uint32_t baud;
    std::uint8_t byteSize, parity, stopBits;
  };
  // A pseudo-terminal holds only 8 data bits without parity; speed and stop bits
  // it keeps.
  const Case cases[] = {
      {B9600, CS8 | CSTOPB, 9600, 8, 0, 2},
      {B57600, CS8, 57600, 8, 0, 0},
      {B1200, CS8 | CSTOPB, 1200, 8, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    termios t = Native();
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= c.cflag;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    cfsetispeed(&t, c.speed);
    cfsetospeed(&t, c.speed);
    SetNative(t);
    auto port = ports.CreateFile(pty.path());
    ASSERT_TRUE(port);
    Dcb d;
    ASSERT_TRUE(port->GetCommState(d));
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.ByteSize, c.byteSize);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.StopBits, c.stopBits);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    port->CloseHandle();
  }
}

TEST_F(PosixPortTest, SetCommStateMakesARawLineWithTheRecordsSettings) {
  // Start from a cooked terminal, as a login line would be.
  termios cooked = Native();
  cooked.c_iflag |= ICRNL | INLCR | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  SetNative(cooked);
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  Dcb d;
  ASSERT_TRUE(port->GetCommState(d));
  d.BaudRate = 19200;
  d.ByteSize = 8;
  d.Parity = 0;
  d.StopBits = 2;  // two
  ASSERT_TRUE(port->SetCommState(d));
  const termios t = Native();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  port->CloseHandle();
}

TEST_F(PosixPortTest, SetCommStateRefusesWhatTheLineCannotDo) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  Dcb found;
  ASSERT_TRUE(port->GetCommState(found));
  struct Case {
    const char* what;
    void (*spoil)(Dcb&);
  };
  const Case cases[] = {
      {"baud 12345", [](Dcb& d) { d.BaudRate = 12345; }},
      {"baud 0", [](Dcb& d) { d.BaudRate = 0; }},
      {"9 data bits", [](Dcb& d) { d.ByteSize = 9; }},
      {"1.5 stop bits", [](Dcb& d) { d.StopBits = 1; }},
      {"parity 7", [](Dcb& d) { d.Parity = 7; }},
      // Valid settings the driver does not take: a pseudo-terminal is always 8N.
      {"7 data bits on a pty", [](Dcb& d) { d.ByteSize = 7; }},
      {"even parity on a pty", [](Dcb& d) { d.Parity = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dcb d = found;
    d.BaudRate = 115200;
    d.ByteSize = 8;
    c.spoil(d);
    EXPECT_FALSE(port->SetCommState(d));
  }
  port->CloseHandle();
}

TEST_F(PosixPortTest, PlainFileFailsAtGetCommStateAfterOpenAndQueues) {
  char tmpl[] = "/tmp/q1-plain-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto port = ports.CreateFile(tmpl);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->SetupComm(2000, 128));
  Dcb d;
  EXPECT_FALSE(port->GetCommState(d));
  EXPECT_FALSE(port->SetCommState(d));
  EXPECT_TRUE(port->CloseHandle());
  std::remove(tmpl);
}

TEST_F(PosixPortTest, ReadFailsWhenTheFarEndHasGone) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(CommTimeouts{50, 10, 50, 10, 50}));
  pty.CloseMaster();
  std::uint8_t buf[4];
  std::uint32_t n = 99;
  EXPECT_FALSE(port->ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 0u);
  port->CloseHandle();
}

TEST_F(PosixPortTest, WriteNobodyTakesEndsAtItsTotalTimeoutShort) {
  auto port = ports.CreateFile(pty.path());
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(CommTimeouts{50, 10, 50, 0, 200}));
  // Far more than a terminal buffers; the far end never reads.
  std::vector<std::uint8_t> data(1u << 20, 0x41);
  std::uint32_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port->WriteFile(data.data(), static_cast<std::uint32_t>(data.size()), &written));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_LT(written, data.size());
  EXPECT_LT(ms, 5000);
  port->CloseHandle();
}

}  // namespace
}  // namespace quorlen1
