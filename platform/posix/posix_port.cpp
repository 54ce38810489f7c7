#include "platform/posix/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace quorlen1 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDcbLength = 28;  // sizeof(DCB) on Windows
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr std::uint8_t kOddParity = 1;
constexpr std::uint8_t kEvenParity = 2;
constexpr std::uint8_t kMarkParity = 3;
constexpr std::uint8_t kSpaceParity = 4;
constexpr std::uint8_t kTwoStopBits = 2;
constexpr std::uint32_t kRtsControlEnable = 1;
constexpr std::uint32_t kRtsControlHandshake = 2;
constexpr std::uint32_t kDtrControlEnable = 1;
// A write hands the driver at most this much at a time: a tty that reports room
// for output always has at least this much, so a blocking write never waits past
// its time-out.
constexpr std::size_t kWriteChunk = 256;

#if defined(CMSPAR)
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

struct BaudEntry {
  std::uint32_t rate;
  speed_t code;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#if defined(B460800)
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
};

bool SpeedFor(std::uint32_t rate, speed_t& code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

std::uint32_t RateFor(speed_t code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.code == code) return e.rate;
  }
  return 0;
}

// Sum of the driver's line-error counters; false where the driver keeps none.
#if defined(__linux__) && defined(TIOCGICOUNT)
bool ReadLineErrorCount(int fd, std::uint64_t& count) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  count = static_cast<std::uint64_t>(c.frame) + static_cast<std::uint64_t>(c.parity) +
          static_cast<std::uint64_t>(c.overrun) + static_cast<std::uint64_t>(c.brk) +
          static_cast<std::uint64_t>(c.buf_overrun);
  return true;
}
#else
bool ReadLineErrorCount(int, std::uint64_t&) { return false; }
#endif

// Milliseconds until the deadline, rounded up so that a wake-up never falls
// short of it; capped to what poll takes.
int MillisUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
  const long long ms = (us + 999) / 1000;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// A deadline ms after start. Allowances beyond a year are as good as none and
// must not overflow the clock.
Clock::time_point After(Clock::time_point start, std::uint64_t ms) {
  constexpr std::uint64_t kYear = 365ull * 24 * 3600 * 1000;
  return start + std::chrono::milliseconds(
                     static_cast<std::chrono::milliseconds::rep>(std::min(ms, kYear)));
}

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(int fd, bool isTty) : fd_(fd), isTty_(isTty) {}
  ~PosixSerialPort() override { Release(); }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool SetupComm(std::uint32_t, std::uint32_t) override {
    return fd_ >= 0 && fcntl(fd_, F_GETFD) != -1;
  }

  bool GetCommState(Dcb& dcb) override {
    if (fd_ < 0 || !isatty(fd_)) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    termios_ = t;
    haveTermios_ = true;

    Dcb d;
    d.DCBlength = kDcbLength;
    d.BaudRate = RateFor(cfgetospeed(&t));
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) ? 1u : 0u;
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    d.fOutxCtsFlow = rtscts ? 1u : 0u;
    d.fRtsControl = rtscts ? kRtsControlHandshake : kRtsControlEnable;
    d.fDtrControl = kDtrControlEnable;
    d.fOutX = (t.c_iflag & IXON) ? 1u : 0u;
    d.fInX = (t.c_iflag & IXOFF) ? 1u : 0u;
    d.fAbortOnError = abortOnError_ ? 1u : 0u;
    switch (t.c_cflag & CSIZE) {
      case CS5: d.ByteSize = 5; break;
      case CS6: d.ByteSize = 6; break;
      case CS7: d.ByteSize = 7; break;
      default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
      d.Parity = kNoParity;
    } else if (kStickParity != 0 && (t.c_cflag & kStickParity)) {
      d.Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    } else {
      d.Parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    }
    d.StopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    dcb = d;
    return true;
  }

  bool SetCommState(const Dcb& dcb) override {
    if (fd_ < 0 || !isatty(fd_)) return false;
    termios t{};
    if (haveTermios_) {
      t = termios_;
    } else if (tcgetattr(fd_, &t) != 0) {
      return false;
    }
    speed_t speed{};
    if (!SpeedFor(dcb.BaudRate, speed)) return false;
    tcflag_t size = 0;
    switch (dcb.ByteSize) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return false;
    }
    tcflag_t parity = 0;
    switch (dcb.Parity) {
      case kNoParity: break;
      case kOddParity: parity = PARENB | PARODD; break;
      case kEvenParity: parity = PARENB; break;
      case kMarkParity: parity = PARENB | PARODD | kStickParity; break;
      case kSpaceParity: parity = PARENB | kStickParity; break;
      default: return false;
    }
    if ((dcb.Parity == kMarkParity || dcb.Parity == kSpaceParity) && kStickParity == 0) {
      return false;
    }
    if (dcb.StopBits != kOneStopBit && dcb.StopBits != kTwoStopBits) return false;

    // Raw binary: every byte passes unchanged, one at a time.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | kStickParity);
    t.c_cflag |= size | parity | CREAD;
    if (dcb.StopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    // Hardware flow control and checking as the record says; the capture hands
    // back what was read, so the line keeps the RTS/CTS setting it was found with.
    // Software flow control stays off whatever the record says: the terminal
    // layer would swallow every 0x11 and 0x13 of the binary reply (and a 0x13
    // would stall our writes), and Linux turns it on for every new tty.
    if (dcb.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
    if (dcb.fParity) t.c_iflag |= INPCK;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;

    // tcsetattr succeeds when any part was taken: check the parts that matter.
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return false;
    const tcflag_t line = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | kStickParity;
    if (cfgetospeed(&now) != speed || (now.c_cflag & line) != (t.c_cflag & line)) return false;
    termios_ = now;
    haveTermios_ = true;

    abortOnError_ = dcb.fAbortOnError != 0;
    lineErrorSeen_ = false;
    countsKnown_ = abortOnError_ && ReadLineErrorCount(fd_, errorBase_);
    return true;
  }

  bool SetCommTimeouts(const CommTimeouts& timeouts) override {
    if (fd_ < 0) return false;
    timeouts_ = timeouts;
    return true;
  }

  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    std::uint32_t got = 0;
    const bool ok = Read(static_cast<std::uint8_t*>(data), n, got);
    if (read) *read = got;
    return ok;
  }

  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    std::uint32_t sent = 0;
    const bool ok = Write(static_cast<const std::uint8_t*>(data), n, sent);
    if (written) *written = sent;
    return ok;
  }

  bool CloseHandle() override { return Release(); }

 private:
  bool Release() {
    if (fd_ < 0) return false;
    if (isTty_) ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

  // True once a line error has been counted since SetCommState, with
  // abort-on-error set.
  bool LineErrorSeen() {
    if (lineErrorSeen_ || !countsKnown_) return lineErrorSeen_;
    std::uint64_t count = 0;
    if (ReadLineErrorCount(fd_, count) && count != errorBase_) lineErrorSeen_ = true;
    return lineErrorSeen_;
  }

  bool Read(std::uint8_t* out, std::uint32_t n, std::uint32_t& got) {
    if (fd_ < 0 || LineErrorSeen()) return false;
    if (n == 0) return true;
    const Clock::time_point start = Clock::now();
    const CommTimeouts& t = timeouts_;
    const bool atOnce = t.ReadIntervalTimeout == kMaxDword &&
                        t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const bool totalLimited = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    const Clock::time_point totalEnd =
        After(start, std::uint64_t{t.ReadTotalTimeoutMultiplier} * n + t.ReadTotalTimeoutConstant);
    const bool intervalLimited = t.ReadIntervalTimeout != 0 && !atOnce;
    Clock::time_point lastByte{};

    while (got < n) {
      const Clock::time_point now = Clock::now();
      int waitMs = -1;
      if (atOnce) {
        waitMs = 0;
      } else {
        bool limited = false;
        Clock::time_point end{};
        if (totalLimited) {
          end = totalEnd;
          limited = true;
        }
        if (intervalLimited && got > 0) {
          const Clock::time_point gapEnd = After(lastByte, t.ReadIntervalTimeout);
          end = limited ? std::min(end, gapEnd) : gapEnd;
          limited = true;
        }
        if (limited) {
          if (now >= end) break;
          waitMs = MillisUntil(end, now);
        }
      }
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, waitMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (r == 0) {
        if (atOnce) break;
        continue;  // the limits are checked again at the top
      }
      if (p.revents & (POLLNVAL | POLLERR)) return false;
      const ssize_t k = ::read(fd_, out + got, n - got);
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;  // EIO: the device or the far end is gone
      }
      if (k == 0) return false;  // end of file: hung up
      got += static_cast<std::uint32_t>(k);
      lastByte = Clock::now();
      if (LineErrorSeen()) return false;
    }
    return true;
  }

  bool Write(const std::uint8_t* in, std::uint32_t n, std::uint32_t& sent) {
    if (fd_ < 0 || LineErrorSeen()) return false;
    const Clock::time_point start = Clock::now();
    const CommTimeouts& t = timeouts_;
    const bool limited = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const Clock::time_point end =
        After(start, std::uint64_t{t.WriteTotalTimeoutMultiplier} * n + t.WriteTotalTimeoutConstant);
    while (sent < n) {
      const Clock::time_point now = Clock::now();
      int waitMs = -1;
      if (limited) {
        if (now >= end) break;
        waitMs = MillisUntil(end, now);
      }
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, waitMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (r == 0) continue;
      if (p.revents & (POLLNVAL | POLLERR | POLLHUP)) return false;
      const std::size_t chunk = std::min<std::size_t>(n - sent, kWriteChunk);
      const ssize_t k = ::write(fd_, in + sent, chunk);
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      sent += static_cast<std::uint32_t>(k);
      if (LineErrorSeen()) return false;
    }
    return true;
  }

  int fd_;
  bool isTty_;
  bool haveTermios_ = false;
  termios termios_{};
  CommTimeouts timeouts_{};
  bool abortOnError_ = false;
  bool countsKnown_ = false;
  std::uint64_t errorBase_ = 0;
  bool lineErrorSeen_ = false;
};

OpenFailure FailureFor(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return OpenFailure::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenFailure::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenFailure::Busy;
    default:
      return OpenFailure::Other;
  }
}

}  // namespace

std::unique_ptr<SerialPort> PosixPortSystem::CreateFile(const std::string& name, OpenFailure* why) {
  if (why) *why = OpenFailure::None;
  // Non-blocking only while opening: a modem line without carrier must not hold
  // the open.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (why) *why = FailureFor(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (why) *why = err == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::Other;
    return nullptr;
  }
  const bool tty = isatty(fd) != 0;
  if (tty) {
    ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIFLUSH);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    if (why) *why = OpenFailure::Other;
    return nullptr;
  }
  return std::make_unique<PosixSerialPort>(fd, tty);
}

void PosixPortSystem::Sleep(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quorlen1
