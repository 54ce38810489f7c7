// Why CreateFileW refused a port name, from its GetLastError code, in the terms
// the command line explains: no such port, held by another program, a
// directory, or the system's own words for anything else.
#pragma once
#include <string>

#include "capture/port.h"
#include "platform/win32/win32_api.h"

namespace quorlen1 {

// error: GetLastError after CreateFileW(name, ...) failed. A directory is
// looked up by name, since Windows refuses to open one as a file with access
// denied, the same code a serial port held by another program gives.
OpenError ExplainOpenFailure(DWORD error, const std::wstring& name);

}  // namespace quorlen1
