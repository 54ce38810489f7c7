// What every PortSystem backend must do, as one list of cases. A test binary
// supplies a fixture that builds a ContractTarget (the backend, a port name that
// reaches a peer, and what the target can show) and instantiates the cases that
// apply with Q1_PORT_CONTRACT. The header uses only the standard library and
// GoogleTest, so any backend's runner can include it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "tests/support/status_host.h"
#include "capture/port.h"
#include "screen/snapshot.h"
#include "tests/support/time_margin.h"

namespace quorlen1::contract {

// The far end of the line.
class LinePeer {
 public:
  struct Piece {
    std::uint32_t pauseMs;  // waited before this piece goes out
    std::vector<std::uint8_t> bytes;
  };
  virtual ~LinePeer() = default;
  // Sends the pieces in order, starting now; returns at once.
  virtual void Send(std::vector<Piece> pieces) = 0;
  // What the port has written so far, waiting up to waitMs for atLeast bytes.
  virtual std::vector<std::uint8_t> Received(std::size_t atLeast, std::uint32_t waitMs) = 0;
};

// What a target can show; cases that need more than it has are not run for it.
enum Capability : unsigned {
  kRealTime = 1u << 0,       // reads wait in real time, so pauses and time-outs mean something
  kNames = 1u << 1,          // opening looks the name up (a missing one gives NotFound)
  kExclusive = 1u << 2,      // a second open while the port is held fails Busy
  kNotSerialFile = 1u << 3,  // notSerialName is a plain file
  kLineSettings = 1u << 4,   // GetCommState reports what SetCommState applied
};

struct ContractTarget {
  unsigned capabilities = 0;
  PortSystem* ports = nullptr;
  LinePeer* peer = nullptr;
  std::string portName;       // reaches peer
  std::string missingName;    // nothing answers to it
  std::string notSerialName;  // a plain file with some contents
  std::function<std::string()> notSerialContents;
  // Optional: the line's flow control as other programs see it, before the port
  // is opened and after it is closed.
  std::function<bool(bool rtscts, bool xonxoff)> presetFlow;
  std::function<bool(bool& rtscts, bool& xonxoff)> readFlow;
  // A raw line that cannot carry software flow control (a terminal's XON/XOFF
  // swallows the bytes 0x11 and 0x13): SetCommState turns it off, whatever the
  // record says, and every other field stays as found.
  bool rawLineDropsSoftFlow = false;
  // GetCommState reports fAbortOnError as SetCommState set it. Wine's serial
  // layer keeps no such flag and always reports it clear.
  bool abortOnErrorReadsBack = true;
  // The backend passes a name on with its blanks, but the system drops trailing
  // ones from a device name itself (Windows does), so "COM3 " opens COM3.
  bool systemDropsTrailingBlanks = false;
};

struct ContractCase {
  const char* name;
  unsigned needs;
  void (*run)(ContractTarget&);
};

inline void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

namespace detail {

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 37 + seed) & 0xFF);
  return v;
}

// Opened, queues set, line at 115200 8N1 and the given time-outs, as a capture
// leaves it before its first write.
inline std::unique_ptr<SerialPort> Ready(ContractTarget& t, const CommTimeouts& timeouts) {
  std::unique_ptr<SerialPort> port = t.ports->CreateFile(t.portName);
  if (!port) return nullptr;
  Dcb dcb;
  if (!port->SetupComm(kInputQueue, kOutputQueue) || !port->GetCommState(dcb)) return nullptr;
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = kNoParity;
  dcb.StopBits = kOneStopBit;
  dcb.fAbortOnError = 1;
  if (!port->SetCommState(dcb) || !port->SetCommTimeouts(timeouts)) return nullptr;
  return port;
}

inline void OpensAndCloses(ContractTarget& t) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first open" : "open again after close");
    std::unique_ptr<SerialPort> port = t.ports->CreateFile(t.portName);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->SetupComm(kInputQueue, kOutputQueue));
    EXPECT_TRUE(port->CloseHandle());
  }
}

inline void MissingNameIsNotFound(ContractTarget& t) {
  std::vector<std::string> names = {t.missingName, "", " " + t.portName};
  if (!t.systemDropsTrailingBlanks) names.push_back(t.portName + " ");
  for (const std::string& name : names) {
    SCOPED_TRACE("name '" + name + "'");
    OpenError why;
    EXPECT_FALSE(t.ports->CreateFile(name, &why));
    EXPECT_EQ(why.failure, OpenFailure::NotFound);
  }
}

inline void SecondOpenWhileHeldIsBusy(ContractTarget& t) {
  std::unique_ptr<SerialPort> first = t.ports->CreateFile(t.portName);
  ASSERT_TRUE(first);
  OpenError why;
  EXPECT_FALSE(t.ports->CreateFile(t.portName, &why));
  EXPECT_EQ(why.failure, OpenFailure::Busy);
  EXPECT_TRUE(first->CloseHandle());
  first.reset();
  std::unique_ptr<SerialPort> again = t.ports->CreateFile(t.portName, &why);
  EXPECT_TRUE(again) << "the port stays taken after close";
  if (again) again->CloseHandle();
}

using NullHost = quorlen1::testing::StatusHost;

inline void NotSerialFileIsRefusedBeforeAnyWrite(ContractTarget& t) {
  const std::string before = t.notSerialContents();
  CommLink link;
  ScreenSnapshot snap;
  NullHost host;
  const CaptureOutcome o = RunCapture(*t.ports, link, t.notSerialName, snap, host);
  EXPECT_FALSE(o.accepted());
  EXPECT_TRUE(o.step == CaptureStep::Open || o.step == CaptureStep::SetupComm ||
              o.step == CaptureStep::GetCommState)
      << "failed only at step " << static_cast<int>(o.step);
  EXPECT_EQ(host.status, kErrorStatus);
  EXPECT_EQ(t.notSerialContents(), before) << "bytes were written to a plain file";
}

inline void LineSettingsRoundTrip(ContractTarget& t) {
  struct Preset {
    bool rtscts, xonxoff;
  };
  std::vector<Preset> presets = {{false, false}};
  if (t.presetFlow) presets = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Preset& p : presets) {
    SCOPED_TRACE(std::string("flow control found: rts/cts ") + (p.rtscts ? "on" : "off") +
                 ", xon/xoff " + (p.xonxoff ? "on" : "off"));
    if (t.presetFlow) {
      ASSERT_TRUE(t.presetFlow(p.rtscts, p.xonxoff));
    }
    std::unique_ptr<SerialPort> port = t.ports->CreateFile(t.portName);
    ASSERT_TRUE(port);
    Dcb found;
    ASSERT_TRUE(port->GetCommState(found));
    if (t.presetFlow) {
      EXPECT_EQ(found.fOutxCtsFlow, p.rtscts ? 1u : 0u);
      EXPECT_EQ(found.fOutX, p.xonxoff ? 1u : 0u);
      EXPECT_EQ(found.fInX, p.xonxoff ? 1u : 0u);
    }
    Dcb wanted = found;
    wanted.BaudRate = kBaudRate;
    wanted.ByteSize = 8;
    wanted.Parity = kNoParity;
    wanted.StopBits = kOneStopBit;
    wanted.fAbortOnError = 1;
    ASSERT_TRUE(port->SetCommState(wanted));
    Dcb now;
    ASSERT_TRUE(port->GetCommState(now));
    EXPECT_EQ(now.BaudRate, kBaudRate);
    EXPECT_EQ(now.ByteSize, 8);
    EXPECT_EQ(now.Parity, kNoParity);
    EXPECT_EQ(now.StopBits, kOneStopBit);
    if (t.abortOnErrorReadsBack) {
      EXPECT_EQ(now.fAbortOnError, 1u);
    }
    // Every other field as it was found.
    if (t.rawLineDropsSoftFlow) {
      EXPECT_EQ(now.fOutX, 0u);
      EXPECT_EQ(now.fInX, 0u);
    }
    Dcb rest = now;
    if (t.rawLineDropsSoftFlow) {
      rest.fOutX = found.fOutX;
      rest.fInX = found.fInX;
    }
    rest.BaudRate = found.BaudRate;
    rest.ByteSize = found.ByteSize;
    rest.Parity = found.Parity;
    rest.StopBits = found.StopBits;
    rest.fAbortOnError = found.fAbortOnError;
    EXPECT_TRUE(rest == found) << "a field beyond the five changed";
    EXPECT_TRUE(port->CloseHandle());
    if (t.readFlow) {
      bool rtscts = !p.rtscts, xonxoff = !p.xonxoff;
      ASSERT_TRUE(t.readFlow(rtscts, xonxoff));
      EXPECT_EQ(rtscts, p.rtscts);
      EXPECT_EQ(xonxoff, p.xonxoff) << "the line was not given back as found";
    }
  }
}

inline void WriteReachesTheFarEnd(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  const std::uint8_t c = kRequestCode;
  std::uint32_t written = 0;
  EXPECT_TRUE(port->WriteFile(&c, 1, &written));
  EXPECT_EQ(written, 1u);
  EXPECT_TRUE(port->WriteFile(kRequestText, 6, &written));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(t.peer->Received(7, 3000),
            (std::vector<std::uint8_t>{0xF5, 'S', 'c', 'r', 'e', 'e', 'n'}));
  EXPECT_TRUE(port->CloseHandle());
}

inline void ReadTakesAllRequestedBytes(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  // Every byte value, the flow-control characters included, arrives unchanged.
  const std::vector<std::uint8_t> data = Pattern(3000, 0);
  t.peer->Send({{0, {data.begin(), data.begin() + 1000}}, {0, {data.begin() + 1000, data.end()}}});
  std::vector<std::uint8_t> got(data.size() + 16, 0);
  std::uint32_t n = 0;
  EXPECT_TRUE(port->ReadFile(got.data(), static_cast<std::uint32_t>(data.size()), &n));
  ASSERT_EQ(n, data.size());
  got.resize(n);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(port->CloseHandle());
}

inline void ReadWithNoDataEndsAtTheTotalTimeout(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  std::uint8_t buf[4] = {};
  std::uint32_t n = 99;
  const auto start = Clock::now();
  EXPECT_TRUE(port->ReadFile(buf, 4, &n)) << "a time-out is not a failure";
  const long long ms = MsSince(start);
  EXPECT_EQ(n, 0u);
  EXPECT_LT(ms, testing::BoundMs(90, 2910)) << "a 4-byte read is allowed 90 ms";
  if (t.capabilities & kRealTime) {
    EXPECT_GE(ms, 45) << "the read did not wait";
  }
  EXPECT_TRUE(port->CloseHandle());
}

inline void IntervalEndsAPartialRead(ContractTarget& t) {
  // A long total allowance, so only the interval can end this read early.
  std::unique_ptr<SerialPort> port = Ready(t, CommTimeouts{50, 10, 10000, 10, 50});
  ASSERT_TRUE(port);
  const std::vector<std::uint8_t> data = Pattern(10, 5);
  t.peer->Send({{0, data}});
  std::vector<std::uint8_t> got(100, 0);
  std::uint32_t n = 0;
  const auto start = Clock::now();
  EXPECT_TRUE(port->ReadFile(got.data(), 100, &n));
  const long long ms = MsSince(start);
  ASSERT_EQ(n, data.size());
  got.resize(n);
  EXPECT_EQ(got, data);
  // Below the total allowance however busy the machine: past it, the total
  // may have ended the read.
  EXPECT_LT(ms, std::min<long long>(testing::BoundMs(50, 4950), 10000))
      << "the total allowance (11 s) ended the read, not the interval";
  if (t.capabilities & kRealTime) {
    EXPECT_GE(ms, 25) << "the read did not wait for more";
  }
  EXPECT_TRUE(port->CloseHandle());
}

inline void ShortPauseInsideAReadIsBridged(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  t.peer->Send({{0, {1, 2}}, {20, {3, 4}}});
  std::uint8_t buf[4] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(port->ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(port->CloseHandle());
}

inline void LongPauseEndsTheReadWithWhatCame(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  t.peer->Send({{0, {1, 2}}, {300, {3, 4}}});
  std::uint8_t buf[4] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(port->ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_TRUE(port->CloseHandle());
}

inline void ZeroLengthReadReturnsAtOnce(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, CommTimeouts{0, 0, 10000, 10, 50});
  ASSERT_TRUE(port);
  std::uint8_t buf[1] = {0x5A};
  std::uint32_t n = 99;
  const auto start = Clock::now();
  EXPECT_TRUE(port->ReadFile(buf, 0, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], 0x5A);
  EXPECT_LT(MsSince(start), std::min<long long>(testing::MarginMs(5000), 9000))
      << "waited for the total allowance";
  EXPECT_TRUE(port->CloseHandle());
}

// What the drain before a request relies on: the queue count sees bytes that
// came and were not read, and the purge drops exactly those, so the next read
// gets only what comes after it.
inline void PurgeDropsWhatCameAndTheQueueCountsIt(ContractTarget& t) {
  std::unique_ptr<SerialPort> port = Ready(t, kCaptureTimeouts);
  ASSERT_TRUE(port);
  // Every byte value, so that no kind of byte survives the purge.
  const std::vector<std::uint8_t> stale = Pattern(256, 3);
  t.peer->Send({{0, stale}});
  std::uint32_t errors = 0xDEAD;
  std::uint32_t queued = 0;
  const auto start = Clock::now();
  do {
    ASSERT_TRUE(port->ClearCommError(&errors, &queued));
    if (queued < stale.size()) t.ports->Sleep(10);
  } while (queued < stale.size() && MsSince(start) < 3000);
  EXPECT_EQ(queued, stale.size());
  EXPECT_EQ(errors, 0u) << "no line error on a clean line";
  EXPECT_TRUE(port->ClearCommError(nullptr, nullptr));
  ASSERT_TRUE(port->PurgeComm(kPurgeRxClear));
  ASSERT_TRUE(port->ClearCommError(&errors, &queued));
  EXPECT_EQ(queued, 0u) << "the purge left bytes in the queue";
  std::uint8_t buf[8] = {};
  std::uint32_t n = 99;
  EXPECT_TRUE(port->ReadFile(buf, 4, &n));
  EXPECT_EQ(n, 0u) << "a purged byte was read";
  t.peer->Send({{0, {1, 2, 3}}});
  EXPECT_TRUE(port->ReadFile(buf, 3, &n));
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + n), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(port->ClearCommError(&errors, &queued));
  EXPECT_EQ(queued, 0u);
  EXPECT_TRUE(port->CloseHandle());
}

}  // namespace detail

inline const std::vector<ContractCase>& PortContractCases() {
  using namespace detail;
  static const std::vector<ContractCase> cases = {
      {"OpensAndCloses", 0, &OpensAndCloses},
      {"MissingNameIsNotFound", kNames, &MissingNameIsNotFound},
      {"SecondOpenWhileHeldIsBusy", kExclusive, &SecondOpenWhileHeldIsBusy},
      {"NotSerialFileIsRefusedBeforeAnyWrite", kNotSerialFile, &NotSerialFileIsRefusedBeforeAnyWrite},
      {"LineSettingsRoundTrip", kLineSettings, &LineSettingsRoundTrip},
      {"WriteReachesTheFarEnd", 0, &WriteReachesTheFarEnd},
      {"ReadTakesAllRequestedBytes", 0, &ReadTakesAllRequestedBytes},
      {"ReadWithNoDataEndsAtTheTotalTimeout", 0, &ReadWithNoDataEndsAtTheTotalTimeout},
      {"IntervalEndsAPartialRead", 0, &IntervalEndsAPartialRead},
      {"ShortPauseInsideAReadIsBridged", kRealTime, &ShortPauseInsideAReadIsBridged},
      {"LongPauseEndsTheReadWithWhatCame", kRealTime, &LongPauseEndsTheReadWithWhatCame},
      {"ZeroLengthReadReturnsAtOnce", 0, &ZeroLengthReadReturnsAtOnce},
      {"PurgeDropsWhatCameAndTheQueueCountsIt", 0, &PurgeDropsWhatCameAndTheQueueCountsIt},
  };
  return cases;
}

// The cases a target with these capabilities can show.
inline std::vector<ContractCase> CasesFor(unsigned capabilities) {
  std::vector<ContractCase> out;
  for (const ContractCase& c : PortContractCases()) {
    if ((c.needs & capabilities) == c.needs) out.push_back(c);
  }
  return out;
}

}  // namespace quorlen1::contract

// Runs the applicable cases against Fixture, a ::testing::Test with a member
// `quorlen1::contract::ContractTarget target` ready after SetUp.
#define Q1_PORT_CONTRACT(Suite, Fixture, capabilities)                                         \
  class Suite : public Fixture,                                                                \
                public ::testing::WithParamInterface<::quorlen1::contract::ContractCase> {};   \
  TEST_P(Suite, Holds) { GetParam().run(this->target); }                                       \
  INSTANTIATE_TEST_SUITE_P(                                                                    \
      Port, Suite, ::testing::ValuesIn(::quorlen1::contract::CasesFor(capabilities)),          \
      [](const ::testing::TestParamInfo<::quorlen1::contract::ContractCase>& caseInfo) {       \
        return std::string(caseInfo.param.name);                                               \
      })
