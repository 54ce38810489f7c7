// The serial ports of this machine, as Windows knows them: every COM name under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, with the device's friendly name from
// SetupAPI where it has one.
#pragma once
#include <string>
#include <vector>

namespace quorlen1 {

struct ListedPort {
  std::string name;          // "COM3", UTF-8
  std::string friendlyName;  // "USB Serial Device (COM3)"; empty when there is none
};

// In natural order (COM2 before COM10), each name once. Empty when the key is
// missing or empty; *error set only when the key exists but cannot be read.
std::vector<ListedPort> ListSerialPortsWin32(std::string* error = nullptr);

// "COM2" < "COM10": the digits compared as numbers, the rest without case.
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace quorlen1
