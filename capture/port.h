// The serial port as the capture sees it: one operation per Win32 call it makes,
// with Win32's meaning, so the exchange is written once and each platform supplies
// a backend (Win32 itself; termios on POSIX; scripted fakes in tests).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace quorlen1 {

// A mirror of the Win32 DCB, field by field, so that the capture can change
// exactly the fields it owns and hand every other one back as it was read.
// Backends convert to and from their native record without loss.
struct Dcb {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint32_t fBinary = 0;
  std::uint32_t fParity = 0;
  std::uint32_t fOutxCtsFlow = 0;
  std::uint32_t fOutxDsrFlow = 0;
  std::uint32_t fDtrControl = 0;
  std::uint32_t fDsrSensitivity = 0;
  std::uint32_t fTXContinueOnXoff = 0;
  std::uint32_t fOutX = 0;
  std::uint32_t fInX = 0;
  std::uint32_t fErrorChar = 0;
  std::uint32_t fNull = 0;
  std::uint32_t fRtsControl = 0;
  std::uint32_t fAbortOnError = 0;
  std::uint32_t fDummy2 = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;

  bool operator==(const Dcb& o) const;
  bool operator!=(const Dcb& o) const { return !(*this == o); }
};

constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kOneStopBit = 0;

// Milliseconds, as Win32's COMMTIMEOUTS.
struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

// PurgeComm flags (PURGE_*); the capture only ever drops the input.
constexpr std::uint32_t kPurgeRxClear = 0x0008;

// ClearCommError's line-error bits (CE_*).
constexpr std::uint32_t kCeRxOver = 0x0001;    // input queue overflowed
constexpr std::uint32_t kCeOverrun = 0x0002;   // a byte was lost in the hardware
constexpr std::uint32_t kCeRxParity = 0x0004;  // parity error
constexpr std::uint32_t kCeFrame = 0x0008;     // framing error
constexpr std::uint32_t kCeBreak = 0x0010;     // break received

// One open port handle. Every call blocks. A backend that cannot do a step
// reports false; it never throws.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual bool GetCommState(Dcb& dcb) = 0;
  virtual bool SetCommState(const Dcb& dcb) = 0;
  // Applies the five time-outs to every later ReadFile and WriteFile.
  virtual bool SetCommTimeouts(const CommTimeouts& timeouts) = 0;
  // Blocks until all n bytes are sent or the write time-out (multiplier * n +
  // constant) expires; *written gets the count sent. A time-out is success with
  // fewer bytes.
  virtual bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) = 0;
  // Blocks until n bytes have arrived or a read time-out ends the read: the
  // total (multiplier * n + constant, from the start of the call) or the
  // interval (that long without a byte, counted only once this read has had its
  // first byte). The bytes that arrived are stored from data[0]; *read gets their
  // count. A time-out is success with fewer bytes than asked; false means the
  // line or the driver failed (such as a line error with abort-on-error set).
  virtual bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) = 0;
  // With kPurgeRxClear in flags, drops every byte received and not yet read.
  // Other flags are not used by the capture; a backend may refuse them.
  virtual bool PurgeComm(std::uint32_t flags) = 0;
  // *errors (may be null) gets the line errors seen since the last call, as
  // kCe* bits, and the call clears them, together with the stop that
  // abort-on-error puts on later reads and writes. *inQueue (may be null) gets
  // the bytes received and not yet read.
  virtual bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) = 0;
  // Releases the port. Called once; the object is not used afterwards.
  virtual bool CloseHandle() = 0;

  // Not the system's calls, and never made by the exchange: what a port knows of
  // a quiet line, so that a front end's drain need not wait for what it has
  // just seen. NoteQuiet: nothing came for the last ms, and nothing is queued.
  // KnownQuietFor: nothing has come for at least ms up to now, and nothing has
  // been read or dropped since it was noted. A port that keeps no such note
  // knows nothing (false).
  virtual void NoteQuiet(std::uint32_t ms) { static_cast<void>(ms); }
  virtual bool KnownQuietFor(std::uint32_t ms) {
    static_cast<void>(ms);
    return false;
  }
  // What tells this line apart from another line that had the same name before
  // (a device node made anew when a board is plugged in again, a new
  // pseudo-terminal): what a judge remembers of a line is kept under its name
  // and this. Empty when the name alone says it (a network line, a COM port).
  virtual std::string LineIdentity() { return ""; }
};

// Why an open failed, for tools that explain it; the dialog shows only "Error".
// Directory and OwnTerminal are names that are no serial port at all (the
// latter the terminal this process runs in, which must never get a byte).
enum class OpenFailure : std::uint8_t { None, NotFound, AccessDenied, Busy, Directory,
                                        OwnTerminal, Other };

struct OpenError {
  OpenFailure failure = OpenFailure::None;
  // Who holds a busy line and how that is known, such as "held by PID 4242
  // (lock file /run/lock/LCK..ttyUSB0)"; may be empty.
  std::string detail;
};

class PortSystem {
 public:
  virtual ~PortSystem() = default;
  // CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
  // nullptr): exclusive, synchronous. The name (UTF-8) is used exactly as given.
  // Null when the port cannot be opened; *error, when given, says why.
  virtual std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                                 OpenError* error = nullptr) = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
};

}  // namespace quorlen1
