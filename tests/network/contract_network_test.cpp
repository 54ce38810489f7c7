// The port contract on both network lines, through ser2net to a pseudo-terminal
// whose master is the far end; and every byte value through RFC 2217 both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

#include "platform/posix/posix_port.h"
#include "tests/contract/port_contract.h"
#include "tests/contract/pty_peer.h"
#include "tests/network/ser2net.h"
#include "tests/support/time_margin.h"

namespace quorlen1 {
namespace {

// A network line has no names to look up without a resolver, no plain files, and
// (raw) no settings of its own. Exclusive use is the server's: it turns a second
// client away.
constexpr unsigned kRaw = contract::kRealTime | contract::kExclusive;
constexpr unsigned kComPort = kRaw | contract::kLineSettings;

class NetworkContract : public ::testing::Test {
 protected:
  void Bridge(bool comPort) {
    ASSERT_TRUE(pty.ok());
    peer = std::make_unique<testing::PtyPeer>(pty.master());
    server = std::make_unique<testing::Ser2net>(pty.path());
    ASSERT_TRUE(server->ok()) << server->why();
    target.capabilities = comPort ? kComPort : kRaw;
    target.ports = &ports;
    target.peer = peer.get();
    target.portName = comPort ? server->ComPort() : server->Raw();
    // The server keeps the device's settings, flow control off.
    target.rawLineDropsSoftFlow = true;
  }
  void TearDown() override {
    server.reset();
    peer.reset();
  }

  testing::PtyPair pty;
  std::unique_ptr<testing::PtyPeer> peer;
  std::unique_ptr<testing::Ser2net> server;
  PosixPortSystem ports;
  contract::ContractTarget target;
};

// A second open comes right after a close in some cases: give ser2net the moment
// it takes to let the device go, as a user's next run would.
class PacedPorts : public PortSystem {
 public:
  explicit PacedPorts(PortSystem& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    testing::Ser2net::LetTheLineGo();
    return inner_.CreateFile(name, error);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  PortSystem& inner_;
};

class RawTcp : public NetworkContract {
 protected:
  void SetUp() override {
    Bridge(false);
    target.ports = &paced;
  }
  PacedPorts paced{ports};
};
class Rfc2217 : public NetworkContract {
 protected:
  void SetUp() override {
    Bridge(true);
    target.ports = &paced;
  }
  PacedPorts paced{ports};
};

Q1_PORT_CONTRACT(RawTcpLine, RawTcp, kRaw);
Q1_PORT_CONTRACT(Rfc2217Line, Rfc2217, kComPort);

TEST_F(Rfc2217, EveryByteValueArrivesExactlyBothWays) {
  std::vector<std::uint8_t> every(256);
  std::iota(every.begin(), every.end(), 0);
  // Three rounds, so that 0xFF meets each of its neighbours and runs of itself.
  std::vector<std::uint8_t> data;
  for (int round = 0; round < 3; ++round) data.insert(data.end(), every.begin(), every.end());
  data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A, 0xFF, 0xF0});

  std::unique_ptr<SerialPort> port = contract::detail::Ready(target, kCaptureTimeouts);
  ASSERT_TRUE(port);
  peer->Send({{0, data}});
  std::vector<std::uint8_t> got(data.size() + 8, 0);
  std::uint32_t n = 0;
  ASSERT_TRUE(port->ReadFile(got.data(), static_cast<std::uint32_t>(data.size()), &n));
  got.resize(n);
  EXPECT_TRUE(got == data) << "from the board: " << n << " of " << data.size() << " bytes, not the same";

  std::uint32_t written = 0;
  ASSERT_TRUE(port->WriteFile(data.data(), static_cast<std::uint32_t>(data.size()), &written));
  EXPECT_EQ(written, data.size());
  const std::vector<std::uint8_t> back = peer->Received(data.size(), 3000);
  EXPECT_TRUE(back == data) << "to the board: " << back.size() << " of " << data.size()
                            << " bytes, not the same";
  EXPECT_TRUE(port->CloseHandle());
}

// What a signal handler does through the port system's interruption: a read
// waiting on a silent server ends at once, failing, and so does every later call
// but the close.
void InterruptionEndsTheLine(contract::ContractTarget& target, PosixPortSystem& ports) {
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  ports.InterruptOn(wake[0]);
  std::unique_ptr<SerialPort> port =
      contract::detail::Ready(target, CommTimeouts{0, 0, 20000, 10, 50});
  ASSERT_TRUE(port);
  std::thread signal([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char one = 1;
    EXPECT_EQ(::write(wake[1], &one, 1), 1);
  });
  std::uint8_t buf[16];
  std::uint32_t n = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadFile(buf, sizeof buf, &n));
  // Below the read's 20 s however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(std::min<long long>(testing::BoundMs(200, 2800), 15000)));
  signal.join();
  EXPECT_EQ(n, 0u);
  std::uint32_t queued = 0;
  EXPECT_FALSE(port->ClearCommError(nullptr, &queued));
  EXPECT_FALSE(port->WriteFile(buf, 1, &n));
  EXPECT_FALSE(port->PurgeComm(kPurgeRxClear));
  EXPECT_TRUE(port->CloseHandle());
  ports.InterruptOn(-1);
  ::close(wake[0]);
  ::close(wake[1]);
}

TEST_F(RawTcp, AnInterruptionEndsTheLine) { InterruptionEndsTheLine(target, ports); }
TEST_F(Rfc2217, AnInterruptionEndsTheLine) { InterruptionEndsTheLine(target, ports); }

}  // namespace
}  // namespace quorlen1
