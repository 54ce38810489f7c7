// The port contract for the scripted fake that the exchange's tests rely on: it
// must keep the promises it stands in for.
#include <gtest/gtest.h>

#include "tests/contract/port_contract.h"
#include "tests/support/fake_port.h"

namespace quorlen1 {
namespace {

class FakePeer : public contract::LinePeer {
 public:
  explicit FakePeer(testing::FakePortSystem& ports) : ports_(ports) {}
  void Send(std::vector<Piece> pieces) override {
    // Arrives at once: the fake has no time to spread it over.
    for (const Piece& p : pieces) {
      ports_.line.queue.insert(ports_.line.queue.end(), p.bytes.begin(), p.bytes.end());
    }
  }
  std::vector<std::uint8_t> Received(std::size_t, std::uint32_t) override {
    return ports_.log.written;
  }

 private:
  testing::FakePortSystem& ports_;
};

class FakeContract : public ::testing::Test {
 protected:
  void SetUp() override {
    target.capabilities = 0;
    target.ports = &ports;
    target.peer = &peer;
    target.portName = "Com3";
  }
  testing::FakePortSystem ports;
  FakePeer peer{ports};
  contract::ContractTarget target;
};

Q1_PORT_CONTRACT(ScriptedFake, FakeContract, 0u);

}  // namespace
}  // namespace quorlen1
