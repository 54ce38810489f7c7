// The serial port over the real Win32 calls: CreateFileW, SetupComm,
// GetCommState/SetCommState, SetCommTimeouts, blocking ReadFile/WriteFile,
// PurgeComm, ClearCommError, CloseHandle and Sleep. Nothing here includes <windows.h>, so callers stay
// free of the platform headers.
#pragma once
#include <memory>
#include <string>

#include "capture/port.h"

// Where <windows.h> came first, its CreateFile macro would rename the method
// below; the port interface means the method, so the macro goes.
#undef CreateFile

namespace quorlen1 {

// The name CreateFileW is given for a port name: COMn (any case, any number,
// nothing before or after) as \\.\COMn, since Windows knows COM10 and above
// only by that name (and COM1 to COM9 by it too); every other name as it is,
// blanks included.
std::string Win32DeviceName(const std::string& name);

class Win32PortSystem : public PortSystem {
 public:
  // The UTF-8 name, after Win32DeviceName, becomes UTF-16 code unit for code
  // unit; a name that is not valid UTF-8 or holds a NUL cannot be passed on
  // unchanged and fails as NotFound without reaching CreateFileW.
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;
};

}  // namespace quorlen1
