/*
 * Sorts a line's name by its prefix and opens it with the opener supplied for that kind of
 * connector. LineKindOf picks a row of the LineKinds table, and the row's connector value indexes
 * the openers held by LineConnectors. An opener has to be supplied before Open needs it, or Open
 * returns null with NotFound. The opener receives the whole name, prefix included.
 */
#include "session/line_kinds.h"

#include <cctype>

namespace quorlen1 {
namespace {

static_assert(static_cast<std::size_t>(ConnectorKind::DemoBoard) + 1 == kConnectorKinds,
              "kConnectorKinds counts every connector kind");

bool StartsWith(const std::string& s, const char* prefix, bool anyCase) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size()) return false;
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold.
    const auto a = static_cast<unsigned char>(s[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (anyCase ? std::tolower(a) != std::tolower(b) : a != b) return false;
  }
  return true;
}

std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

}  // namespace

const std::vector<LineKind>& LineKinds() {
  static const std::vector<LineKind> kinds{
      {"", false, "DEVICE", "a serial port of this machine", "/dev/ttyUSB0", ConnectorKind::SerialDevice,
       true, false},
      {"tcp:", true, "tcp:HOST:PORT", "raw bytes; the line's settings are the server's",
       "tcp:192.168.1.20:4001", ConnectorKind::RawTcp, false, true},
      {"rfc2217://", true, "rfc2217://HOST:PORT", "Telnet with the COM-PORT option: 115200 8N1 is set there",
       "rfc2217://[::1]:2217", ConnectorKind::TelnetComPort, false, true},
      {"demo:", false, "demo:SCREEN", "a built-in demo screen", "demo:vga32", ConnectorKind::DemoBoard,
       true, false},
  };
  return kinds;
}

const LineKind& LineKindOf(const std::string& name) {
  // Row 0, with the empty prefix, is the fallback and must stay first.
  const LineKind* found = &LineKinds()[0];
  std::size_t longest = 0;
  for (const LineKind& kind : LineKinds()) {
    const std::size_t n = Length(kind.prefix);
    // The longest match wins whatever the row order: "TCP:host:4001" matches "tcp:" with n = 4,
    // while "/dev/ttyUSB0" matches only the empty prefix, and 0 > 0 fails.
    if (n > longest && StartsWith(name, kind.prefix, kind.anyCase)) {
      found = &kind;
      longest = n;
    }
  }
  return *found;
}

std::string AfterPrefix(const LineKind& kind, const std::string& name) {
  const std::size_t n = Length(kind.prefix);
  // substr throws if its start lies past the end, so a shorter name gives an empty string.
  return name.size() >= n ? name.substr(n) : std::string();
}

void LineConnectors::Supply(ConnectorKind kind, LineOpener open) {
  open_[static_cast<std::size_t>(kind)] = std::move(open);
}

bool LineConnectors::Has(ConnectorKind kind) const {
  return static_cast<bool>(open_[static_cast<std::size_t>(kind)]);
}

std::unique_ptr<SerialPort> LineConnectors::Open(const std::string& name, OpenError* error) const {
  const LineKind& kind = LineKindOf(name);
  const LineOpener& open = open_[static_cast<std::size_t>(kind.connector)];
  if (open) return open(name, error);
  if (error != nullptr) {
    error->failure = OpenFailure::NotFound;
    error->detail = std::string("no ") + kind.form + " lines are reached here";
  }
  return nullptr;
}

}  // namespace quorlen1
