// Conversion between the Win32 DCB and the capture's mirror of it. Every field,
// bitfields and reserved ones included, goes across, so a record read from the
// driver and converted both ways is the record the driver gave.
#pragma once
#include "capture/port.h"
#include "platform/win32/win32_api.h"

namespace quorlen1 {

Dcb DcbFromNative(const DCB& native);
// Bitfields take the low bits of the mirror's wider fields.
DCB NativeFromDcb(const Dcb& dcb);

}  // namespace quorlen1
