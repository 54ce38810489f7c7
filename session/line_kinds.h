// The kinds of line a name can open, as one table: a serial device (any name no
// other row claims), tcp:HOST:PORT, rfc2217://HOST:PORT and demo:SCREEN. A row
// says how its names begin, the words a usage text gives it, and the kind of
// connector that reaches it; the connectors themselves are system code, so each
// platform (or the emulated board's library) supplies the ones it has. A new kind
// is one row here and its connector beside the others of its platform.
#pragma once
#include <array>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/port.h"

namespace quorlen1 {

enum class ConnectorKind : std::uint8_t {
  SerialDevice,   // the system's serial ports (termios, Win32 COM ports)
  RawTcp,         // a TCP connection carrying the line's bytes as they are
  TelnetComPort,  // Telnet with the COM-PORT option, the line's settings agreed
  DemoBoard,      // the built-in emulated board, started for a screen's name
};
constexpr std::size_t kConnectorKinds = 4;

struct LineKind {
  const char* prefix;  // how its names begin; "" for the serial device row
  bool anyCase;        // the prefix's letters may come in any case (tcp:, TCP:)
  const char* form;    // the name's form for a usage text: "tcp:HOST:PORT"
  const char* help;    // what a usage text says of it, one line
  const char* example; // a name of this kind, for a usage text's example
  ConnectorKind connector;
  // The name leads to a device a link may point elsewhere, so a held line asks
  // the name again at each capture (HeldLine's probeName). A connection names
  // its server, and the demo board is found by its screen's name.
  bool probeName;
  // A network line (the kinds a usage text lists as "on the network").
  bool network;
};

// Every row, the serial device first.
const std::vector<LineKind>& LineKinds();

// The row of a name: the one whose prefix it starts with (in any case where the
// row says so), else the serial device row.
const LineKind& LineKindOf(const std::string& name);

// The name without its row's prefix (demo:vga32 gives vga32).
std::string AfterPrefix(const LineKind& kind, const std::string& name);

// Opens one name of a connector's kind, as PortSystem::CreateFile: null, with
// *error (may be null) saying why, when it cannot.
using LineOpener =
    std::function<std::unique_ptr<SerialPort>(const std::string& name, OpenError* error)>;

// The connectors a port system has, one per kind at most: a name goes to the
// connector of its row. A name whose kind has none here fails as a port that is
// not there, saying that this system reaches no such lines.
class LineConnectors {
 public:
  void Supply(ConnectorKind kind, LineOpener open);
  bool Has(ConnectorKind kind) const;
  std::unique_ptr<SerialPort> Open(const std::string& name, OpenError* error) const;

 private:
  std::array<LineOpener, kConnectorKinds> open_{};
};

// Reaches a line that is not opened through the capture's port system by its own
// name: a connector that starts something first (the emulated board) and gives
// the name the port system opens for it. What a line shows is remembered under
// that name, as for a line named directly.
class LineStarter {
 public:
  virtual ~LineStarter() = default;
  // *line gets the name to open; false, with *error, when there is none.
  virtual bool Start(const std::string& name, std::string* line, OpenError* error) = 0;
  // Whether the last Start began the line anew (a board just started): then
  // nothing an earlier capture left is on it, and nothing learned of its name
  // before (a terminal's name is used again) is about it.
  virtual bool StartedAnew() const { return false; }
};

}  // namespace quorlen1
