// The port contract on the Win32 backend, run under Wine against a pty whose
// far end is a scripted peer (tests/wine/port_peer.py). Each line-level case
// asks the peer for its part with one command byte on the line itself, so the
// two sides need no other channel:
//   'S'  peer checks the line is 115200 8N1 and answers 'K' (or 'N')
//   'R'  peer sends all 256 byte values, 0 to 255
//   'W'  peer expects the 256 byte values that follow and answers 'K' or 'N'
//   'G'  peer sends 8 bytes, pauses 20 ms, sends 8 more
//   'L'  peer sends 8 bytes, pauses 300 ms, sends 8 more
//   0xF5 then "Screen": a screen request; peer answers as a board with a 3 x 2
//        screen, word k = 0x1311 + 0x0101 * k, colour byte j = 7 * j + 0x11
// Usage: q1_port_contract_win32 [PORT]   (PORT defaults to COM3)
// The runner also makes the device \\.\pörtä (non-ASCII on purpose) open the
// same line, to show names reach CreateFileW unchanged.
// Prints one line per case, then "N passed, N failed, N skipped"; exits 1 on
// any failure.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "platform/win32/dcb_win32.h"
#include "platform/win32/serial_port_win32.h"

namespace quorlen1 {
namespace {

std::string g_port = "COM3";
Win32PortSystem g_ports;

using Clock = std::chrono::steady_clock;

// Wine's serial layer admits any number of handles to one device whatever the
// share mode, and keeps no abort-on-error flag for GetCommState to report; those
// two properties can only be checked on Windows itself.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

const char kSkip[] = "skip:";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Str(long long v) { return std::to_string(v); }

// A port opened and set up exactly as a capture sets it up; closes on scope exit.
struct Line {
  std::unique_ptr<SerialPort> port;
  Dcb asRead;     // what GetCommState gave before the change
  Dcb asApplied;  // what SetCommState was given
  std::string error;

  Line() {
    OpenFailure why = OpenFailure::None;
    port = g_ports.CreateFile(g_port, &why);
    if (!port) {
      error = "open failed (reason " + Str(static_cast<int>(why)) + ")";
      return;
    }
    if (!port->SetupComm(kInputQueue, kOutputQueue)) { Fail("SetupComm"); return; }
    if (!port->GetCommState(asRead)) { Fail("GetCommState"); return; }
    asApplied = asRead;
    asApplied.BaudRate = kBaudRate;
    asApplied.ByteSize = 8;
    asApplied.Parity = kNoParity;
    asApplied.StopBits = kOneStopBit;
    asApplied.fAbortOnError = 1;
    if (!port->SetCommState(asApplied)) { Fail("SetCommState"); return; }
    if (!port->SetCommTimeouts(kCaptureTimeouts)) { Fail("SetCommTimeouts"); return; }
  }
  ~Line() {
    if (port) port->CloseHandle();
  }
  void Fail(const char* step) {
    error = std::string(step) + " failed";
    port->CloseHandle();
    port.reset();
  }
  bool ok() const { return error.empty(); }

  bool Send(const void* data, std::uint32_t n) {
    std::uint32_t written = 0;
    return port->WriteFile(data, n, &written) && written == n;
  }
  bool Command(char c) { return Send(&c, 1); }
  // One read call; returns what it delivered (ok=false: the call failed).
  std::vector<std::uint8_t> Read(std::uint32_t n, bool* ok) {
    std::vector<std::uint8_t> buf(n);
    std::uint32_t got = 0;
    *ok = port->ReadFile(buf.data(), n, &got);
    buf.resize(got);
    return buf;
  }
  // Waits for the peer's first byte in one-byte reads, up to 5 s, so that a peer
  // slow to answer never looks like a time-out of the read under test. Empty
  // when nothing came or a read failed.
  std::vector<std::uint8_t> FirstByte() {
    const auto start = Clock::now();
    bool ok = true;
    while (ok && MsSince(start) < 5000) {
      const auto b = Read(1, &ok);
      if (ok && !b.empty()) return b;
    }
    return {};
  }
  // The first byte awaited, then the other n - 1 in one read call.
  std::vector<std::uint8_t> ReadFromFirstByte(std::uint32_t n, bool* ok) {
    auto got = FirstByte();
    *ok = !got.empty();
    if (!*ok) return got;
    const auto rest = Read(n - 1, ok);
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  }
  // The peer's one-byte verdict on a command.
  std::string Verdict() {
    const auto v = FirstByte();
    if (v.empty()) return "peer gave no verdict";
    return v[0] == 'K' ? "" : "peer saw a fault (its log says which)";
  }
};

std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> v(256);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// Runs of 8 bytes the peer sends around a pause: 'a'..'h' then 'i'..'p'.
std::vector<std::uint8_t> PeerRun(char first) {
  std::vector<std::uint8_t> v;
  for (char c = first; c < first + 8; ++c) v.push_back(static_cast<std::uint8_t>(c));
  return v;
}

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

// Every flag bit lands in its own mirror field at its own weight, and every
// byte of the record survives the trip there and back.
std::string DcbConversion() {
  constexpr std::size_t kFlagsOffset = 8;  // after DCBlength and BaudRate
  for (const FlagBits& f : kFlagBits) {
    for (unsigned bit = 0; bit < f.width; ++bit) {
      DCB n{};
      const std::uint32_t word = 1u << (f.shift + bit);
      std::memcpy(reinterpret_cast<unsigned char*>(&n) + kFlagsOffset, &word, sizeof word);
      Dcb expected;
      expected.*(f.field) = 1u << bit;
      if (DcbFromNative(n) != expected) return std::string(f.name) + " bit " + Str(bit) + " lost";
      const DCB back = NativeFromDcb(expected);
      if (std::memcmp(&back, &n, sizeof n) != 0)
        return std::string(f.name) + " bit " + Str(bit) + " not written back";
    }
  }
  for (unsigned seed : {0x5Au, 0xA5u, 0x3Cu}) {
    DCB n;
    auto* bytes = reinterpret_cast<unsigned char*>(&n);
    for (std::size_t i = 0; i < sizeof n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 37u);
    const DCB back = NativeFromDcb(DcbFromNative(n));
    if (std::memcmp(&back, &n, sizeof n) != 0) return "record with pattern " + Str(seed) + " changed";
  }
  return "";
}

std::string OpenAndClose() {
  for (int round = 0; round < 2; ++round) {  // a closed port opens again
    OpenFailure why = OpenFailure::Other;
    auto port = g_ports.CreateFile(g_port, &why);
    if (!port) return "open " + Str(round + 1) + " failed (reason " + Str(static_cast<int>(why)) + ")";
    if (why != OpenFailure::None) return "open succeeded but gave a reason";
    if (!port->CloseHandle()) return "CloseHandle failed";
  }
  return "";
}

std::string SecondOpenWhileHeld() {
  if (UnderWine()) return std::string(kSkip) + " Wine does not keep device opens exclusive";
  auto first = g_ports.CreateFile(g_port);
  if (!first) return "first open failed";
  OpenFailure why = OpenFailure::None;
  if (g_ports.CreateFile(g_port, &why)) return "second open succeeded while the port was held";
  if (why != OpenFailure::Busy && why != OpenFailure::AccessDenied)
    return "second open gave reason " + Str(static_cast<int>(why));
  first->CloseHandle();
  if (!g_ports.CreateFile(g_port)) return "open after release failed";
  return "";
}

std::string MissingPort() {
  for (const char* name : {"COM199", "NoSuchPort", ""}) {
    OpenFailure why = OpenFailure::None;
    if (g_ports.CreateFile(name, &why)) return std::string("\"") + name + "\" opened";
    if (why != OpenFailure::NotFound)
      return std::string("\"") + name + "\" gave reason " + Str(static_cast<int>(why));
  }
  // A NUL would cut the name short and open a different device (here COM3).
  OpenFailure why = OpenFailure::None;
  if (g_ports.CreateFile(g_port + std::string("\0x", 2), &why)) return "a name with a NUL opened";
  if (why != OpenFailure::NotFound) return "a name with a NUL gave reason " + Str(static_cast<int>(why));
  return "";
}

std::string NonAsciiNameOpensAsGiven() {
  OpenFailure why = OpenFailure::None;
  auto port = g_ports.CreateFile("\\\\.\\p\xC3\xB6rt\xC3\xA4", &why);  // UTF-8
  if (!port) return "open failed (reason " + Str(static_cast<int>(why)) + ")";
  return port->CloseHandle() ? "" : "CloseHandle failed";
}

std::string LineSettingsReadBack() {
  Line line;
  if (!line.ok()) return line.error;
  Dcb now;
  if (!line.port->GetCommState(now)) return "GetCommState after SetCommState failed";
  if (now.BaudRate != kBaudRate) return "BaudRate reads back " + Str(now.BaudRate);
  if (now.ByteSize != 8) return "ByteSize reads back " + Str(now.ByteSize);
  if (now.Parity != kNoParity) return "Parity reads back " + Str(now.Parity);
  if (now.StopBits != kOneStopBit) return "StopBits reads back " + Str(now.StopBits);
  if (now.fAbortOnError != 1 && !UnderWine()) return "fAbortOnError reads back " + Str(now.fAbortOnError);
  // Everything the capture leaves alone reads back as it was first read.
  Dcb untouched = now;
  untouched.BaudRate = line.asRead.BaudRate;
  untouched.ByteSize = line.asRead.ByteSize;
  untouched.Parity = line.asRead.Parity;
  untouched.StopBits = line.asRead.StopBits;
  untouched.fAbortOnError = line.asRead.fAbortOnError;
  if (untouched != line.asRead) return "a field the capture does not set changed";
  std::printf("     as read: baud %u, %u data, parity %u, stop %u, binary %u, dtr %u, rts %u, "
              "outx %u, inx %u, cts %u, dsr %u, xon/xoff lim %u/%u\n", line.asRead.BaudRate,
              line.asRead.ByteSize, line.asRead.Parity, line.asRead.StopBits, line.asRead.fBinary,
              line.asRead.fDtrControl, line.asRead.fRtsControl, line.asRead.fOutX, line.asRead.fInX,
              line.asRead.fOutxCtsFlow, line.asRead.fOutxDsrFlow, line.asRead.XonLim,
              line.asRead.XoffLim);
  if (!line.Command('S')) return "command write failed";
  return line.Verdict();
}

std::string ReadWithNoData() {
  Line line;
  if (!line.ok()) return line.error;
  const auto start = Clock::now();
  bool ok = false;
  const auto got = line.Read(kHeaderBytes, &ok);
  const long long ms = MsSince(start);
  if (!ok) return "read reported failure";
  if (!got.empty()) return "read delivered " + Str(static_cast<long long>(got.size())) + " bytes";
  if (ms >= 1000) return "read took " + Str(ms) + " ms";
  return "";
}

std::string ReadsWhatPeerSends() {
  Line line;
  if (!line.ok()) return line.error;
  if (!line.Command('R')) return "command write failed";
  bool ok = false;
  const auto got = line.ReadFromFirstByte(256, &ok);
  if (!ok) return "read reported failure";
  if (got != AllByteValues()) return "read delivered " + Str(static_cast<long long>(got.size())) + " bytes, not 0..255 in order";
  return "";
}

std::string PeerReceivesWhatIsWritten() {
  Line line;
  if (!line.ok()) return line.error;
  const auto bytes = AllByteValues();
  if (!line.Command('W')) return "command write failed";
  if (!line.Send(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return "write fell short";
  return line.Verdict();
}

std::string ShortGapInsideRead() {
  Line line;
  if (!line.ok()) return line.error;
  if (!line.Command('G')) return "command write failed";
  bool ok = false;
  const auto got = line.ReadFromFirstByte(16, &ok);  // the gap falls in the second read
  if (!ok) return "read reported failure";
  auto want = PeerRun('a');
  const auto second = PeerRun('i');
  want.insert(want.end(), second.begin(), second.end());
  if (got != want) return "read delivered " + Str(static_cast<long long>(got.size())) + " of 16 bytes";
  return "";
}

std::string LongGapEndsRead() {
  Line line;
  if (!line.ok()) return line.error;
  if (!line.Command('L')) return "command write failed";
  bool ok = false;
  // Long enough that only the gap, not the total time-out, can end it early.
  const auto got = line.ReadFromFirstByte(64, &ok);
  if (!ok) return "read reported failure";
  if (got != PeerRun('a')) return "read delivered " + Str(static_cast<long long>(got.size())) + " bytes, not the 8 before the gap";
  // The bytes after the gap are not lost: the next reads have them.
  const auto rest = line.ReadFromFirstByte(8, &ok);
  if (!ok || rest != PeerRun('i')) return "the 8 bytes after the gap did not follow";
  return "";
}

// A whole capture over this backend: the exchange's own steps, its 100 ms
// pause and its three reads, against the peer answering as a board.
std::string CaptureOverThisPort() {
  struct Host : CaptureHost {
    std::vector<std::string> calls;
    void SetStatusText(const std::string& text) override { calls.push_back("status:" + text); }
    void RequestRepaint() override { calls.push_back("repaint"); }
    void ReportAssertion(const char* file, int line) override {
      calls.push_back(std::string("assert:") + file + ":" + Str(line));
    }
  } host;
  CommLink link;
  ScreenSnapshot snapshot;
  const CaptureOutcome outcome = RunCapture(g_ports, link, g_port, snapshot, host);
  const std::string status = "Cols= 3, Rows= 2, BytesRead=268, Type=VGA, Mode=16x16";
  if (!outcome.accepted()) return "capture failed at step " + Str(static_cast<int>(outcome.step)) +
                                  " with " + Str(outcome.got) + " of " + Str(outcome.expected) + " bytes";
  if (host.calls != std::vector<std::string>{"status:" + status, "repaint"})
    return "host saw " + (host.calls.empty() ? std::string("nothing") : host.calls.front());
  if (snapshot.cols != 3 || snapshot.rows != 2 || snapshot.words.size() != 6) return "wrong screen size";
  for (std::size_t k = 0; k < snapshot.words.size(); ++k)
    if (snapshot.words[k] != 0x1311u + 0x0101u * k) return "word " + Str(static_cast<long long>(k)) + " wrong";
  for (std::size_t j = 0; j < snapshot.colors.size(); ++j) {
    std::uint32_t want = 0;
    for (std::size_t b = 0; b < 4; ++b)
      want |= static_cast<std::uint32_t>((7u * (4u * j + b) + 0x11u) & 0xFFu) << (8u * b);
    if (snapshot.colors[j] != want) return "colour set " + Str(static_cast<long long>(j)) + " wrong";
  }
  return "";
}

struct Case {
  const char* name;
  std::function<std::string()> run;
};

}  // namespace
}  // namespace quorlen1

int main(int argc, char** argv) {
  using namespace quorlen1;
  if (argc > 1) g_port = argv[1];
  const Case cases[] = {
      {"dcb_conversion_keeps_every_field", DcbConversion},
      {"open_and_close", OpenAndClose},
      {"second_open_while_held_fails", SecondOpenWhileHeld},
      {"missing_port_is_not_found", MissingPort},
      {"non_ascii_name_opens_as_given", NonAsciiNameOpensAsGiven},
      {"line_settings_read_back_115200_8n1", LineSettingsReadBack},
      {"read_with_no_data_ends_empty", ReadWithNoData},
      {"reads_what_peer_sends", ReadsWhatPeerSends},
      {"peer_receives_what_is_written", PeerReceivesWhatIsWritten},
      {"gap_of_20ms_inside_read_delivers_all", ShortGapInsideRead},
      {"gap_of_300ms_ends_read_short", LongGapEndsRead},
      {"capture_over_this_port", CaptureOverThisPort},
  };
  int passed = 0, failed = 0, skipped = 0;
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error = c.run();
    const long long ms = MsSince(start);
    if (error.rfind(kSkip, 0) == 0) {
      ++skipped;
      std::printf("skip %s:%s\n", c.name, error.c_str() + sizeof kSkip - 1);
    } else if (error.empty()) {
      ++passed;
      std::printf("ok   %s (%lld ms)\n", c.name, ms);
    } else {
      ++failed;
      std::printf("FAIL %s: %s\n", c.name, error.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 ? 0 : 1;
}
