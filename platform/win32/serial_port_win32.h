// The serial ports of the Win32 system, as the capture sees them.
#pragma once
#include <memory>

#include "capture/port.h"

std::unique_ptr<quorlen1::PortSystem> MakeWin32PortSystem();
