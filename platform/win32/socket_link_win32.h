// Network lines for quorlen1-grab.exe: TCP connections over Winsock as byte links
// for link/net_line.h, and the port system the command captures through, which
// sends network names there and every other name to the serial ports. Every wait
// is cut into short slices that look at the interruption and the capture's
// deadline, so Ctrl+C and --timeout end a connect or a read at once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/port.h"
#include "platform/win32/interrupt_win32.h"
#include "session/line_kinds.h"

namespace quorlen1 {

class Win32CapturePorts : public PortSystem {
 public:
  // deadlineMs 0: none. serial outlives this; progress, when set, hears of each
  // serial read as it goes.
  Win32CapturePorts(PortSystem& serial, ConsoleInterrupt& interrupt, std::uint32_t deadlineMs,
                    PortReadProgress progress = nullptr);
  ~Win32CapturePorts() override;
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;

  class Network;

 private:
  std::unique_ptr<Network> network_;
  std::unique_ptr<InterruptiblePortSystem> serialOuter_;
  std::unique_ptr<InterruptiblePortSystem> networkOuter_;
  // A name goes to the connector of its line kind (session/line_kinds.h).
  LineConnectors connectors_;
};

}  // namespace quorlen1
