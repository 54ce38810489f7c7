// The port contract on the Win32 backend, plus what only this backend has: the
// DCB record's conversion, names reaching CreateFileW unchanged, and a whole
// capture against a peer answering as a board.
//
// Run under Wine by tests/wine/run_port_contract.py: COM3, COM12 and \\.\pörtä are one
// pty, whose far end takes orders over the loopback port named in
// QUORLEN1_LINE_CONTROL; QUORLEN1_PLAIN_FILE names a plain file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "platform/win32/dcb_win32.h"
#include "platform/win32/serial_port_win32.h"
#include "tests/contract/port_contract.h"
#include "tests/win32/control_peer.h"

namespace quorlen1 {
namespace {

using contract::ContractTarget;

// Wine's serial layer admits any number of handles to one device whatever the
// share mode, and keeps no abort-on-error flag for GetCommState to report; those
// two properties can only be shown on Windows itself.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

unsigned Capabilities() {
  unsigned c = contract::kRealTime | contract::kNames | contract::kNotSerialFile |
               contract::kLineSettings;
  if (!UnderWine()) c |= contract::kExclusive;
  return c;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One connection for the whole run; the peer forgets each test's state on reset.
testing::ControlChannel& Channel() {
  static testing::ControlChannel channel;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const int port = std::atoi(Env("QUORLEN1_LINE_CONTROL").c_str());
    if (port > 0 && port < 65536) channel.Connect(static_cast<std::uint16_t>(port));
  }
  return channel;
}

const char kPort[] = "COM3";

class Win32Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Channel().ok()) << "no control channel to the far end (QUORLEN1_LINE_CONTROL)";
    ASSERT_EQ(Channel().Ask("reset"), "ok");
    plainFile = Env("QUORLEN1_PLAIN_FILE");
    target.capabilities = Capabilities();
    target.ports = &ports;
    target.peer = &peer;
    target.portName = kPort;
    target.missingName = "COM199";
    target.notSerialName = plainFile;
    target.notSerialContents = [this] {
      std::ifstream in(plainFile, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    target.presetFlow = [](bool rtscts, bool xonxoff) {
      return Channel().Ask(std::string("flow ") + (rtscts ? "1" : "0") + (xonxoff ? " 1" : " 0")) ==
             "ok";
    };
    target.readFlow = [](bool& rtscts, bool& xonxoff) {
      const std::string answer = Channel().Ask("getflow");
      if (answer.size() != 3) return false;
      rtscts = answer[0] == '1';
      xonxoff = answer[2] == '1';
      return true;
    };
    target.abortOnErrorReadsBack = !UnderWine();
    target.systemDropsTrailingBlanks = true;
  }

  std::string plainFile;
  Win32PortSystem ports;
  testing::ControlPeer peer{Channel()};
  ContractTarget target;
};

Q1_PORT_CONTRACT(Win32Port, Win32Contract, Capabilities());

// Bit positions of the Win32 DCB flag word, from the platform's documented layout.
struct FlagBits {
  const char* name;
  unsigned shift, width;
  std::uint32_t Dcb::*field;
};
const FlagBits kFlagBits[] = {
    {"fBinary", 0, 1, &Dcb::fBinary},
    {"fParity", 1, 1, &Dcb::fParity},
    {"fOutxCtsFlow", 2, 1, &Dcb::fOutxCtsFlow},
    {"fOutxDsrFlow", 3, 1, &Dcb::fOutxDsrFlow},
    {"fDtrControl", 4, 2, &Dcb::fDtrControl},
    {"fDsrSensitivity", 6, 1, &Dcb::fDsrSensitivity},
    {"fTXContinueOnXoff", 7, 1, &Dcb::fTXContinueOnXoff},
    {"fOutX", 8, 1, &Dcb::fOutX},
    {"fInX", 9, 1, &Dcb::fInX},
    {"fErrorChar", 10, 1, &Dcb::fErrorChar},
    {"fNull", 11, 1, &Dcb::fNull},
    {"fRtsControl", 12, 2, &Dcb::fRtsControl},
    {"fAbortOnError", 14, 1, &Dcb::fAbortOnError},
    {"fDummy2", 15, 17, &Dcb::fDummy2},
};

// Every flag bit lands in its own mirror field at its own weight and goes back
// where it came from.
TEST(Win32Dcb, EachFlagBitKeepsItsPlaceBothWays) {
  constexpr std::size_t kFlagsOffset = 8;  // after DCBlength and BaudRate
  for (const FlagBits& f : kFlagBits) {
    for (unsigned bit = 0; bit < f.width; ++bit) {
      SCOPED_TRACE(std::string(f.name) + " bit " + std::to_string(bit));
      DCB native{};
      const std::uint32_t word = 1u << (f.shift + bit);
      std::memcpy(reinterpret_cast<unsigned char*>(&native) + kFlagsOffset, &word, sizeof word);
      Dcb expected;
      expected.*(f.field) = 1u << bit;
      EXPECT_TRUE(DcbFromNative(native) == expected) << "read into the wrong field";
      const DCB back = NativeFromDcb(expected);
      EXPECT_EQ(std::memcmp(&back, &native, sizeof native), 0) << "written back elsewhere";
    }
  }
}

// Every byte of the record, reserved ones included, survives the trip.
TEST(Win32Dcb, WholeRecordSurvivesTheRoundTrip) {
  for (unsigned seed : {0x5Au, 0xA5u, 0x3Cu}) {
    SCOPED_TRACE("pattern " + std::to_string(seed));
    DCB native;
    auto* bytes = reinterpret_cast<unsigned char*>(&native);
    for (std::size_t i = 0; i < sizeof native; ++i)
      bytes[i] = static_cast<unsigned char>(seed + i * 37u);
    const DCB back = NativeFromDcb(DcbFromNative(native));
    EXPECT_EQ(std::memcmp(&back, &native, sizeof native), 0);
  }
}

using Win32Names = Win32Contract;

// A device with a non-ASCII name opens as named: the UTF-8 name reaches
// CreateFileW as the same characters, and the line behind it carries a write.
TEST_F(Win32Names, NonAsciiDeviceNameOpensThatDevice) {
  OpenError why;
  std::unique_ptr<SerialPort> port = ports.CreateFile("\\\\.\\p\xC3\xB6rt\xC3\xA4", &why);
  ASSERT_TRUE(port) << "open failed, reason " << static_cast<int>(why.failure);
  ASSERT_TRUE(port->SetCommTimeouts(kCaptureTimeouts));
  const std::uint8_t byte = 0xA7;
  std::uint32_t written = 0;
  EXPECT_TRUE(port->WriteFile(&byte, 1, &written));
  EXPECT_EQ(peer.Received(1, 3000), std::vector<std::uint8_t>{0xA7});
  EXPECT_TRUE(port->CloseHandle());
}

// Names that cannot reach CreateFileW unchanged are refused before it: a NUL
// would end the name early and open COM3, bad UTF-8 would be guessed at.
TEST_F(Win32Names, NameThatCannotPassUnchangedIsNotFound) {
  const std::string names[] = {std::string(kPort) + std::string("\0x", 2),
                               std::string("COM\xFF") + "3", "\\\\.\\p\xF6rt\xE4"};
  for (const std::string& name : names) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes");
    OpenError why;
    EXPECT_FALSE(ports.CreateFile(name, &why));
    EXPECT_EQ(why.failure, OpenFailure::NotFound);
  }
}

// COM10 and above exist only as \\.\COMn: a bare COMn in any case reaches
// that device, and only a bare one; a blank before or after keeps the name as
// typed, so nothing opens.
TEST_F(Win32Names, ComNamesOpenAsDevicesAndOnlyExactly) {
  const struct {
    const char* name;
    bool opens;
  } cases[] = {
      {"COM12", true},    {"com12", true},     {"Com12", true},   {"\\\\.\\COM12", true},
      {" COM12", false},  {"COM12 ", false},   {"COM12x", false}, {"COM 12", false},
      {"COM120", false},
  };
  std::vector<std::uint8_t> sent;  // the peer keeps every byte since its reset
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    OpenError why;
    std::unique_ptr<SerialPort> port = ports.CreateFile(c.name, &why);
    if (!c.opens) {
      EXPECT_FALSE(port);
      EXPECT_EQ(why.failure, OpenFailure::NotFound);
      continue;
    }
    ASSERT_TRUE(port) << "open failed, reason " << static_cast<int>(why.failure);
    ASSERT_TRUE(port->SetCommTimeouts(kCaptureTimeouts));
    const auto byte = static_cast<std::uint8_t>(0xA0 + sent.size());
    std::uint32_t written = 0;
    EXPECT_TRUE(port->WriteFile(&byte, 1, &written));
    sent.push_back(byte);
    EXPECT_EQ(peer.Received(sent.size(), 3000), sent);
    EXPECT_TRUE(port->CloseHandle());
  }
}

TEST(Win32DeviceName, OnlyABareComNameGainsTheDevicePrefix) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM3", "\\\\.\\COM3"},      {"com12", "\\\\.\\com12"},   {"cOm007", "\\\\.\\cOm007"},
      {"COM", "COM"},              {"COM12 ", "COM12 "},       {" COM12", " COM12"},
      {"COM1.txt", "COM1.txt"},    {"LPT1", "LPT1"},           {"\\\\.\\COM4", "\\\\.\\COM4"},
      {"COMx", "COMx"},            {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Win32DeviceName(c.name), c.device) << "for \"" << c.name << "\"";
  }
}

using Win32Line = Win32Contract;

// The settings a capture applies reach the line itself, not only the record.
TEST_F(Win32Line, CaptureSettingsReachTheLine) {
  ASSERT_EQ(Channel().Ask("line"), "baud=9600 bits=8 parity=0 stop=2") << "the peer's reset";
  std::unique_ptr<SerialPort> port = contract::detail::Ready(target, kCaptureTimeouts);
  ASSERT_TRUE(port);
  EXPECT_EQ(Channel().Ask("line"), "baud=115200 bits=8 parity=0 stop=1");
  EXPECT_TRUE(port->CloseHandle());
}

// A whole capture over this backend: the exchange's steps, its pause and its
// three reads, against the peer answering a 3 x 2 screen. The words and colours
// hold 0x11 and 0x13, which a line with software flow control would swallow.
TEST_F(Win32Line, WholeCaptureAgainstABoard) {
  std::vector<std::uint8_t> reply = {86, 16, 3, 2};
  for (unsigned k = 0; k < 6; ++k) {
    const unsigned word = 0x1311u + 0x0101u * k;
    reply.push_back(static_cast<std::uint8_t>(word & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  for (unsigned j = 0; j < kColorBlockBytes; ++j)
    reply.push_back(static_cast<std::uint8_t>((7u * j + 0x11u) & 0xFFu));
  const std::vector<std::uint8_t> request = {0xF5, 'S', 'c', 'r', 'e', 'e', 'n'};
  ASSERT_EQ(Channel().Ask("answer " + testing::ToHex(request) + " " + testing::ToHex(reply)), "ok");

  struct Host : CaptureHost {
    std::vector<std::string> calls;
    void SetStatusText(const std::string& text) override { calls.push_back("status:" + text); }
    void RequestRepaint() override { calls.push_back("repaint"); }
    void ReportAssertion(const char* file, int line) override {
      calls.push_back(std::string("assert:") + file + ":" + std::to_string(line));
    }
  } host;
  CommLink link;
  ScreenSnapshot snapshot;
  const CaptureOutcome outcome = RunCapture(ports, link, kPort, snapshot, host);
  ASSERT_TRUE(outcome.accepted()) << "failed at step " << static_cast<int>(outcome.step) << " with "
                                  << outcome.got << " of " << outcome.expected << " bytes";
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "status:Cols= 3, Rows= 2, BytesRead=268, Type=VGA, Mode=16x16",
                            "repaint"}));
  EXPECT_EQ(peer.Received(request.size(), 1000), request);
  ASSERT_EQ(snapshot.words.size(), 6u);
  for (std::size_t k = 0; k < snapshot.words.size(); ++k)
    EXPECT_EQ(snapshot.words[k], 0x1311u + 0x0101u * k) << "word " << k;
  for (std::size_t j = 0; j < snapshot.colors.size(); ++j) {
    std::uint32_t want = 0;
    for (std::size_t b = 0; b < 4; ++b)
      want |= static_cast<std::uint32_t>((7u * (4u * j + b) + 0x11u) & 0xFFu) << (8u * b);
    EXPECT_EQ(snapshot.colors[j], want) << "colour set " << j;
  }
}

}  // namespace
}  // namespace quorlen1
