// The serial port over termios, with the meaning the capture expects of each call
// (see capture/port.h): a LinkPort (link/byte_link.h) over the tty's bytes and its
// termios settings. What every call does here:
//
// CreateFile(name)  Opens name exactly as given (no trimming, no /dev/ prefix) for
//                   reading and writing, without becoming the controlling tty and
//                   without waiting for carrier. Refused before anything is set or
//                   written: a directory (Directory); the terminal this process
//                   runs in, /dev/tty or the tty of fd 0, 1 or 2, compared by
//                   device number, or the session's controlling terminal under
//                   any name (tcgetsid) (OwnTerminal); a tty another program marked
//                   exclusive (TIOCEXCL, seen with TIOCGEXCL, so root is refused
//                   too) while some program keeps a lock on it (/proc/locks), or
//                   one whose UUCP lock file (LCK..NAME in the lock directories)
//                   names a live process (Busy, with detail "held by PID N (lock
//                   file PATH)"; a lock of a dead process is stale and ignored; we
//                   never create one); an flock that another holder keeps (Busy).
//                   A mark with no lock and no live lock file behind it outlived
//                   its holder (TIOCEXCL belongs to the tty, so it stays while
//                   any other descriptor is open): root, whom the mark does not
//                   keep out, lifts it and opens the line; anyone else gets Busy
//                   with a detail that says so and how to clear it. ENOENT gives
//                   NotFound, EACCES/EPERM AccessDenied, other EBUSY Busy. The
//                   termios found are kept for CloseHandle; the tty
//                   is marked exclusive (TIOCEXCL) so that later opens by others
//                   fail, and CLOCAL is set at once, so that a dropped carrier can
//                   never hang the line up while it is ours. Anything else that
//                   opens (a plain file, a FIFO, /dev/null) is accepted here and
//                   fails at GetCommState.
// SetupComm         Queue sizes cannot be chosen on POSIX; accepted on any open fd.
// GetCommState      Fails on anything that is not a serial device (no termios), so
//                   a capture aimed at a plain file stops before a byte is written.
//                   Fills BaudRate, ByteSize, Parity, StopBits, fParity (INPCK),
//                   fOutxCtsFlow and fRtsControl (CRTSCTS), fOutX (IXON), fInX
//                   (IXOFF), XonChar/XoffChar (VSTART/VSTOP), fBinary = 1,
//                   fDtrControl = 1, DCBlength = 28 and fAbortOnError as last set.
// SetCommState      A raw binary line (no echo, no signals, no translation, a byte
//                   at a time, CLOCAL) with the record's baud rate (the standard
//                   rates; any other fails), byte size 5..8, parity (none/odd/even/
//                   mark/space) and stop bits (one or two). RTS/CTS flow control
//                   follows the record, which the capture hands back as it was
//                   read, so it stays as found; modem lines are never touched.
//                   XON/XOFF is off while the port is open: on a terminal it
//                   swallows the reply's 0x11 and 0x13 bytes. Fails when the driver
//                   does not take the settings.
// SetCommTimeouts   Stores the five time-outs for later reads and writes.
// ReadFile(n)       The read rules of link/read_rules.h (total, interval from the
//                   first byte, return at once, first bytes), over poll. Fails on a
//                   read error of the device (EIO when the far end has gone), after
//                   a line error and on an interruption.
// WriteFile(n)      Ends when all n bytes are handed to the driver or the write
//                   total (multiplier * n + constant, none when both 0) expires;
//                   a time-out is success with fewer bytes.
// PurgeComm(flags)  kPurgeRxClear drops the input queue (tcflush TCIFLUSH),
//                   PURGE_TXCLEAR (4) the output queue; the abort flags have nothing
//                   to abort in synchronous calls and are accepted.
// ClearCommError    *inQueue: the bytes waiting (FIONREAD). *errors: framing,
//                   parity, overrun, break and input-overflow errors counted since
//                   the last call (or the open), where the driver counts them
//                   (Linux TIOCGICOUNT), else 0; the counts start again from here.
// Line errors       With fAbortOnError set, once the driver's error counts have
//                   grown since the open or the last ClearCommError, every read and
//                   write fails until ClearCommError. Where the driver keeps no
//                   counts (a pseudo-terminal) errors go unnoticed.
// CloseHandle       Puts back the termios found at open (speed, raw or cooked,
//                   XON/XOFF, CLOCAL, every flag), lifts the exclusive mark only if
//                   this handle set it, releases the flock and closes the fd. Works
//                   after an interruption too.
// Sleep(ms)         Blocks the calling thread for ms milliseconds (less when
//                   interrupted).
//
// Time is measured on a monotonic clock; signals (EINTR) neither end a wait early
// nor lengthen it: a program that wants a signal to end a capture writes to the
// descriptor given to InterruptOn from its handler.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/port.h"
#include "link/read_rules.h"
#include "session/line_kinds.h"

namespace quorlen1 {

class PosixPortSystem : public PortSystem {
 public:
  // Lock files are looked for in the directories named by QUORLEN1_LOCK_DIRS
  // (colon-separated) or, when it names none (unset or empty), in /run/lock and
  // /var/lock.
  PosixPortSystem();
  explicit PosixPortSystem(std::vector<std::string> lockDirs);
  ~PosixPortSystem() override;
  PosixPortSystem(const PosixPortSystem&) = delete;
  PosixPortSystem& operator=(const PosixPortSystem&) = delete;

  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;

  // From now on every blocking call of this system and of the ports it opened (ReadFile,
  // WriteFile, Sleep, and the drain's calls) also watches fd: once fd is readable the call
  // returns at once, failing (Sleep just returns), and every later call on those ports fails.
  // -1 (the default) watches nothing. A self-pipe written by a signal handler is the intended
  // use. The fd is only polled, never read.
  void InterruptOn(int fd);

  // Empty: none.
  void OnReadProgress(ReadProgress progress);

  // What the ports share with the system that opened them.
  struct Shared;

 private:
  // The serial device kind's connector: everything CreateFile says above.
  std::unique_ptr<SerialPort> OpenDevice(const std::string& name, OpenError* error);

  std::vector<std::string> lockDirs_;
  std::shared_ptr<Shared> shared_;
  // A name goes to the connector of its line kind (session/line_kinds.h).
  LineConnectors connectors_;
};

}  // namespace quorlen1
