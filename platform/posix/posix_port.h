// The serial port over termios, with the meaning the capture expects of each call
// (see capture/port.h). What every call does here:
//
// CreateFile(name)  Opens name exactly as given (no trimming, no /dev/ prefix) for
//                   reading and writing, without becoming the controlling tty and
//                   without waiting for carrier. Access is exclusive: an flock that
//                   another holder keeps gives Busy, and the tty is marked exclusive
//                   (TIOCEXCL) so that later opens by others fail. ENOENT gives
//                   NotFound, EACCES/EPERM AccessDenied, EBUSY Busy. The input queue
//                   starts empty, as a freshly opened serial port's does: bytes a
//                   pseudo-terminal kept from an earlier holder are discarded.
//                   Anything that opens is accepted here, tty or not.
// SetupComm         Queue sizes cannot be chosen on POSIX; accepted on any open fd.
// GetCommState      Fails on anything that is not a serial device (no termios), so
//                   a capture aimed at a plain file stops before a byte is written.
//                   Fills BaudRate, ByteSize, Parity, StopBits, fParity (INPCK),
//                   fOutxCtsFlow and fRtsControl (CRTSCTS), fOutX (IXON), fInX
//                   (IXOFF), XonChar/XoffChar (VSTART/VSTOP), fBinary = 1,
//                   fDtrControl = 1, DCBlength = 28 and fAbortOnError as last set.
// SetCommState      A raw binary line (no echo, no signals, no translation, a byte
//                   at a time) with the record's baud rate (the standard rates; any
//                   other fails), byte size 5..8, parity (none/odd/even/mark/space)
//                   and stop bits (one or two). RTS/CTS flow control follows the
//                   record, which the capture hands back as it was read, so it
//                   stays as found; modem lines are never touched. XON/XOFF is
//                   always off: on a terminal it swallows the reply's 0x11 and 0x13
//                   bytes, and Linux turns it on for every new tty. Fails when the
//                   driver does not take the settings.
// SetCommTimeouts   Stores the five time-outs for later reads and writes.
// ReadFile(n)       Ends at the first of: n bytes; total = multiplier * n + constant
//                   ms since the call began (no total limit when both are 0); the
//                   interval time-out passing without a byte once this read has had
//                   its first byte (no interval limit when 0). A time-out is success
//                   with the bytes that came. Interval 0xFFFFFFFF with both totals 0
//                   returns at once with what is queued. n == 0 returns at once,
//                   success with 0 bytes. Fails on a read error of the device
//                   (EIO when the far end has gone) and after a line error.
// WriteFile(n)      Ends when all n bytes are handed to the driver or the write
//                   total (multiplier * n + constant, none when both 0) expires;
//                   a time-out is success with fewer bytes.
// Line errors       With fAbortOnError set, where the driver counts framing, parity,
//                   overrun and break errors (Linux TIOCGICOUNT), the counts are
//                   taken at SetCommState; once they have grown, every later read
//                   and write fails. Nothing clears this but a new handle. Where the
//                   driver keeps no counts (a pseudo-terminal) errors go unnoticed.
// CloseHandle       Lifts the exclusive mark, releases the lock and closes the fd.
// Sleep(ms)         Blocks the calling thread for ms milliseconds.
//
// Time is measured on a monotonic clock; signals (EINTR) neither end a wait early
// nor lengthen it.
#pragma once
#include <memory>
#include <string>

#include "capture/port.h"

namespace quorlen1 {

class PosixPortSystem : public PortSystem {
 public:
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenFailure* why = nullptr) override;
  void Sleep(std::uint32_t ms) override;
};

}  // namespace quorlen1
