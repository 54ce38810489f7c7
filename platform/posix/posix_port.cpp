#include "platform/posix/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "link/byte_link.h"
#include "link/read_rules.h"
#include "platform/posix/port_shared.h"
#include "platform/posix/socket_link.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace quorlen1 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDcbLength = 28;  // sizeof(DCB) on Windows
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

// The driver's line-error counters, where it keeps them (Linux TIOCGICOUNT).
struct ErrorCounts {
  std::uint64_t frame = 0, parity = 0, overrun = 0, brk = 0, bufOverrun = 0;
  bool operator==(const ErrorCounts& o) const {
    return frame == o.frame && parity == o.parity && overrun == o.overrun && brk == o.brk &&
           bufOverrun == o.bufOverrun;
  }
  bool operator!=(const ErrorCounts& o) const { return !(*this == o); }
};

#if defined(__linux__) && defined(TIOCGICOUNT)
bool ReadErrorCounts(int fd, ErrorCounts& counts) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  counts.frame = static_cast<std::uint32_t>(c.frame);
  counts.parity = static_cast<std::uint32_t>(c.parity);
  counts.overrun = static_cast<std::uint32_t>(c.overrun);
  counts.brk = static_cast<std::uint32_t>(c.brk);
  counts.bufOverrun = static_cast<std::uint32_t>(c.buf_overrun);
  return true;
}
#else
bool ReadErrorCounts(int, ErrorCounts&) { return false; }
#endif

// The CE_* bits of the counters that grew.
std::uint32_t ErrorBits(const ErrorCounts& was, const ErrorCounts& now) {
  std::uint32_t bits = 0;
  if (now.frame != was.frame) bits |= kCeFrame;
  if (now.parity != was.parity) bits |= kCeRxParity;
  if (now.overrun != was.overrun) bits |= kCeOverrun;
  if (now.brk != was.brk) bits |= kCeBreak;
  if (now.bufOverrun != was.bufOverrun) bits |= kCeRxOver;
  return bits;
}

using link::After;
using link::MillisUntil;

}  // namespace

namespace {

using Shared = PosixPortSystem::Shared;

enum class Wait : std::uint8_t { Ready, TimedOut, Interrupted, Failed };

// poll on fd, and on the interrupt fd when there is one. EINTR is a spurious
// wake-up: the callers recompute their deadlines and come back.
Wait PollFor(int fd, short events, int timeoutMs, Shared& shared, short& revents) {
  pollfd p[2] = {{fd, events, 0}, {shared.interruptFd, POLLIN, 0}};
  const nfds_t n = shared.interruptFd >= 0 ? 2 : 1;
  const int r = poll(p, n, timeoutMs);
  if (r < 0) return errno == EINTR ? Wait::TimedOut : Wait::Failed;
  if (n == 2 && p[1].revents != 0) {
    shared.interrupted = true;
    return Wait::Interrupted;
  }
  if (r == 0) return Wait::TimedOut;
  revents = p[0].revents;
  return Wait::Ready;
}

// What CreateFile found and set, for the link to give back at close.
// The lines this process holds locked, by device and inode. A line held here is
// busy to another open of it from here, which is known without reading the
// kernel's lock table: a watch or a live view opens its name again at every
// frame to see that it still leads to the held line, and /proc/locks took 10 to
// 48 ms a frame on a loaded machine.
class HeldHere {
 public:
  static HeldHere& Lines() {
    static HeldHere lines;
    return lines;
  }
  void Take(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++held_[Key(st)];
  }
  void Give(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(Key(st));
    if (it != held_.end() && --it->second == 0) held_.erase(it);
  }
  bool Holds(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(Key(st)) != 0;
  }

 private:
  static std::pair<dev_t, ino_t> Key(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, int> held_;
};

struct Found {
  struct stat file {};  // the device file, once it is held here (HeldHere)
  bool heldHere = false;
  bool isTty = false;
  bool haveTermios = false;
  termios original{};  // as found at open
  bool setExclusive = false;
  bool countsKnown = false;
  ErrorCounts counts;
};

// The driver's error counts since the open or the last TakeErrors, and whether
// they stop the line (abort-on-error). Shared by the link, which stops a read or
// write at a new error, and the settings, which set the flag and hand the errors out.
class LineErrorWatch {
 public:
  LineErrorWatch(int fd, const Found& found)
      : fd_(fd), countsKnown_(found.countsKnown), base_(found.counts) {}

  bool abortOnError = false;

  // True once a line error has been counted since the open or the last
  // TakeErrors, with abort-on-error set.
  bool Seen() {
    if (seen_ || !abortOnError || !countsKnown_) return seen_;
    ErrorCounts now;
    if (ReadErrorCounts(fd_, now) && now != base_) seen_ = true;
    return seen_;
  }

  // The kCe* bits of the counts that grew; they start again from here.
  std::uint32_t Take() {
    std::uint32_t bits = 0;
    ErrorCounts now;
    if (countsKnown_ && ReadErrorCounts(fd_, now)) {
      bits = ErrorBits(base_, now);
      base_ = now;
    }
    seen_ = false;
    return bits;
  }

 private:
  int fd_;
  bool countsKnown_;
  ErrorCounts base_;
  bool seen_ = false;
};

// The tty's bytes: poll-based waits that also watch the interruption, writes in
// chunks the driver always has room for, and a close that gives the line back as
// it was found.
class TtyLink : public link::ByteLink {
 public:
  TtyLink(int fd, const Found& found, std::shared_ptr<Shared> shared,
          std::shared_ptr<LineErrorWatch> errors)
      : fd_(fd), found_(found), shared_(std::move(shared)), errors_(std::move(errors)) {}
  ~TtyLink() override {
    if (fd_ >= 0) Close();
  }
  TtyLink(const TtyLink&) = delete;
  TtyLink& operator=(const TtyLink&) = delete;

  int fd() const { return fd_; }

  // The device node: a board plugged in again, or a new pseudo-terminal of a
  // name used before, is a node made anew (another change time).
  std::string Identity() override {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return "";
    return "dev " + std::to_string(static_cast<unsigned long long>(st.st_rdev)) + " ino " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + " made " +
           std::to_string(static_cast<long long>(st.st_ctim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(st.st_ctim.tv_nsec));
  }

  Result WaitForBytes(const link::Deadline& until) override {
    const int waitMs = until.bounded ? MillisUntil(until.at, Clock::now()) : -1;
    short revents = 0;
    const Wait w = PollFor(fd_, POLLIN, waitMs, *shared_, revents);
    if (w == Wait::Interrupted || w == Wait::Failed) return Result::Failed;
    if (w == Wait::TimedOut) return Result::TimedOut;
    if (revents & (POLLNVAL | POLLERR)) return Result::Failed;
    return Result::Ready;
  }

  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override {
    *taken = 0;
    const ssize_t k = ::read(fd_, out, n);
    if (k < 0) return errno == EINTR || errno == EAGAIN;  // else EIO: the far end is gone
    if (k == 0) return false;                              // end of file: hung up
    *taken = static_cast<std::uint32_t>(k);
    *arrival = Clock::now();
    return !errors_->Seen();
  }

  bool Send(const std::uint8_t* in, std::uint32_t n, std::uint32_t* sent,
            const link::Deadline& until) override {
    *sent = 0;
    while (*sent < n) {
      const Clock::time_point now = Clock::now();
      int waitMs = -1;
      if (until.bounded) {
        if (now >= until.at) break;  // a time-out: success with fewer bytes
        waitMs = MillisUntil(until.at, now);
      }
      short revents = 0;
      const Wait w = PollFor(fd_, POLLOUT, waitMs, *shared_, revents);
      if (w == Wait::Interrupted || w == Wait::Failed) return false;
      if (w == Wait::TimedOut) continue;
      if (revents & (POLLNVAL | POLLERR | POLLHUP)) return false;
      const std::size_t chunk = std::min<std::size_t>(n - *sent, kWriteChunk);
      const ssize_t k = ::write(fd_, in + *sent, chunk);
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      *sent += static_cast<std::uint32_t>(k);
      if (errors_->Seen()) return false;
    }
    return true;
  }

  bool DropInput() override { return tcflush(fd_, TCIFLUSH) == 0; }
  bool DropOutput() override { return tcflush(fd_, TCOFLUSH) == 0; }

  bool Queued(std::uint32_t* n) override {
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return false;
    *n = static_cast<std::uint32_t>(queued);
    return true;
  }

  // Open and not interrupted.
  bool Usable() override { return fd_ >= 0 && !shared_->Interrupted(); }

  bool Close() override {
    if (fd_ < 0) return false;
    // The line goes back exactly as it was found; the exclusive mark is lifted
    // only where we set it, never another program's.
    if (found_.haveTermios) tcsetattr(fd_, TCSANOW, &found_.original);
    if (found_.setExclusive) ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    const int rc = ::close(fd_);
    fd_ = -1;
    if (found_.heldHere) HeldHere::Lines().Give(found_.file);
    return rc == 0;
  }

 private:
  int fd_;
  Found found_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LineErrorWatch> errors_;
};

// The line record over termios, both ways without loss; anything that opened but
// is not a tty has no settings, so a capture aimed at it stops before a byte is sent.
class TermiosSettings : public link::LineSettings {
 public:
  TermiosSettings(const TtyLink& link, bool isTty, std::shared_ptr<LineErrorWatch> errors)
      : link_(link), isTty_(isTty), errors_(std::move(errors)) {}

  bool Get(Dcb& dcb) override {
    if (!isTty_) return false;
    termios t{};
    if (tcgetattr(link_.fd(), &t) != 0) return false;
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
    d.fAbortOnError = errors_->abortOnError ? 1u : 0u;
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

  bool Set(const Dcb& dcb) override {
    if (!isTty_) return false;
    const int fd = link_.fd();
    termios t{};
    if (haveTermios_) {
      t = termios_;
    } else if (tcgetattr(fd, &t) != 0) {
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
    t.c_cflag |= size | parity | CREAD | CLOCAL;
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
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;

    // tcsetattr succeeds when any part was taken: check the parts that matter.
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    const tcflag_t line = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | kStickParity | CLOCAL;
    if (cfgetospeed(&now) != speed || (now.c_cflag & line) != (t.c_cflag & line)) return false;
    termios_ = now;
    haveTermios_ = true;

    errors_->abortOnError = dcb.fAbortOnError != 0;
    return true;
  }

  std::uint32_t TakeErrors() override { return errors_->Take(); }
  bool Halted() override { return errors_->Seen(); }

 private:
  const TtyLink& link_;
  bool isTty_;
  std::shared_ptr<LineErrorWatch> errors_;
  bool haveTermios_ = false;
  termios termios_{};  // as last read or set: the flags the record does not carry stay
};

// Why open() refused name, in words a user can act on: what errno says about a
// path someone typed, with the system's own words for the rest.
OpenError ExplainOpenErrno(int err, const std::string& name) {
  switch (err) {
    case ENOENT: {
      struct stat link {};
      if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return {OpenFailure::NotFound, "a symbolic link to nothing"};
      }
      return {OpenFailure::NotFound, ""};
    }
    case ENOTDIR:
      return {OpenFailure::NotFound, "a name in its path is a file, not a folder"};
    case ENXIO:
    case ENODEV:  // what some drivers give for the same
      return {OpenFailure::NotFound, "no device behind the name: unplugged, or not a device"};
    case EACCES:
    case EPERM:
      return {OpenFailure::AccessDenied, ""};
    case EBUSY:
    case EWOULDBLOCK:
      return {OpenFailure::Busy, ""};
    case EISDIR:
      return {OpenFailure::Directory, ""};
    case ELOOP:
      return {OpenFailure::Other, "a loop of symbolic links (or too many links in a row)"};
    case ENAMETOOLONG:
      return {OpenFailure::Other, "the name is too long for this system"};
    case EROFS:
      return {OpenFailure::Other, "a file on a read-only file system, not a serial port"};
    case ETXTBSY:
      return {OpenFailure::Other, "a program being run, not a serial port"};
    case EMFILE:
    case ENFILE:
      return {OpenFailure::Other, "too many files open"};
    default:
      return {OpenFailure::Other, std::strerror(err)};
  }
}

// The file is the terminal this process runs in: /dev/tty itself, or the same
// device as a terminal on stdin, stdout or stderr. Writing the request there
// would put it on the user's screen and leave their terminal raw.
bool IsOwnTerminal(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat tty {};
  if (::stat("/dev/tty", &tty) == 0 && S_ISCHR(tty.st_mode) && tty.st_rdev == st.st_rdev) {
    return true;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat own {};
    if (isatty(fd) && fstat(fd, &own) == 0 && S_ISCHR(own.st_mode) && own.st_rdev == st.st_rdev) {
      return true;
    }
  }
  return false;
}

// The opened tty is this session's controlling terminal under another name than
// /dev/tty (its /dev/pts/N, a link to it), which the device numbers above miss
// when stdin, stdout and stderr are all redirected.
bool IsControllingTerminal(int fd) {
  const pid_t session = getsid(0);
  return session > 0 && tcgetsid(fd) == session;
}

// The PID a UUCP lock file names: ten ASCII digits and a newline as most
// programs write it, or a binary int as older ones did. 0 when it names none.
pid_t LockFilePid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  char buf[64];
  const ssize_t k = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (k <= 0) return 0;
  const auto len = static_cast<std::size_t>(k);
  std::size_t i = 0;
  while (i < len && buf[i] == ' ') ++i;
  long long pid = 0;
  std::size_t digits = 0;
  while (i < len && buf[i] >= '0' && buf[i] <= '9' && digits < 12) {
    pid = pid * 10 + (buf[i] - '0');
    ++i;
    ++digits;
  }
  const bool ascii = digits > 0 && (i == len || buf[i] == '\n' || buf[i] == ' ');
  if (ascii) return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
  if (len == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, buf, sizeof binary);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  return 0;
}

bool ProcessLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lock file of a live process for this device, by the name given or by the
// device's own name behind links; we only read them, never create one.
bool HeldByLockFile(const std::string& name, const std::vector<std::string>& dirs,
                    std::string& detail) {
  std::vector<std::string> bases = {BaseName(name)};
  if (char* real = realpath(name.c_str(), nullptr)) {
    const std::string base = BaseName(real);
    std::free(real);
    if (base != bases[0]) bases.push_back(base);
  }
  for (const std::string& dir : dirs) {
    for (const std::string& base : bases) {
      if (base.empty()) continue;
      const std::string path = dir + "/LCK.." + base;
      const pid_t pid = LockFilePid(path);
      // A lock with our own PID was made for us by a wrapper that then ran us.
      if (pid > 0 && pid != getpid() && ProcessLives(pid)) {
        detail = "held by PID " + std::to_string(pid) + " (lock file " + path + ")";
        return true;
      }
    }
  }
  return false;
}

// Whether the system's table of file locks (Linux /proc/locks) names a lock on
// the file st describes, as a program that holds the line keeps one (flock,
// fcntl or lockf; live or waiting). True when the table cannot be read, so that
// a line is never called free because its holder could not be seen.
bool LockedByAnyone(const struct stat& st) {
  std::ifstream in("/proc/locks");
  if (!in) return true;
  // Each lock names its file as MAJOR:MINOR:INODE, the device in hex.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line, word;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    while (words >> word) {
      if (word == file) return true;
    }
  }
  return false;
}

// Why an ordinary user is refused a tty whose exclusive mark outlived its
// holder. TIOCEXCL belongs to the tty, not to the descriptor, so a program
// killed while another still has the line open leaves it marked with nobody
// holding it; only root may open a marked tty (and then clears the mark, see
// CreateFile), and the mark goes by itself once the last descriptor closes.
std::string StaleMarkDetail(const std::string& name) {
  return "left marked exclusive by a program that ended, and no program holds it now: close the "
         "programs that still have it open (fuser -v " + name + " lists them), or open it once as "
         "root, which clears the mark";
}

// QUORLEN1_LOCK_DIRS replaces the usual folders only when it names one: unset,
// empty or only colons (VAR= in a script) keeps them, so that a stray empty
// value can never turn the check off.
std::vector<std::string> LockDirsFromEnvironment() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("QUORLEN1_LOCK_DIRS");
  const std::string s = env ? env : "";
  std::size_t from = 0;
  while (from <= s.size()) {
    const std::size_t colon = std::min(s.find(':', from), s.size());
    if (colon > from) dirs.push_back(s.substr(from, colon - from));
    from = colon + 1;
  }
  if (dirs.empty()) return {"/run/lock", "/var/lock"};
  return dirs;
}

// Closes the fd on every early return of CreateFile.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

PosixPortSystem::PosixPortSystem() : PosixPortSystem(LockDirsFromEnvironment()) {}

PosixPortSystem::PosixPortSystem(std::vector<std::string> lockDirs)
    : lockDirs_(std::move(lockDirs)), shared_(std::make_shared<Shared>()) {
  connectors_.Supply(ConnectorKind::SerialDevice, [this](const std::string& name, OpenError* error) {
    return OpenDevice(name, error);
  });
  const LineOpener network = [shared = shared_](const std::string& name, OpenError* error) {
    return OpenNetworkLine(name, shared, error);
  };
  connectors_.Supply(ConnectorKind::RawTcp, network);
  connectors_.Supply(ConnectorKind::TelnetComPort, network);
}

PosixPortSystem::~PosixPortSystem() = default;

void PosixPortSystem::InterruptOn(int fd) {
  shared_->interruptFd = fd;
  shared_->interrupted = false;
}

void PosixPortSystem::OnReadProgress(ReadProgress progress) {
  shared_->progress = std::move(progress);
}

std::unique_ptr<SerialPort> PosixPortSystem::CreateFile(const std::string& name, OpenError* error) {
  if (error) *error = OpenError{};
  return connectors_.Open(name, error);
}

std::unique_ptr<SerialPort> PosixPortSystem::OpenDevice(const std::string& name, OpenError* error) {
  auto fail = [error](OpenFailure failure, std::string detail = {}) {
    if (error) {
      error->failure = failure;
      error->detail = std::move(detail);
    }
    return nullptr;
  };
  if (error) *error = OpenError{};
  // The own terminal is refused before it is even opened (so is /dev/tty where
  // there is no controlling terminal to open); the check after the open covers
  // a name that changed in between.
  struct stat named {};
  if (::stat(name.c_str(), &named) == 0 && IsOwnTerminal(named)) {
    return fail(OpenFailure::OwnTerminal);
  }
  // Non-blocking only while opening: a modem line without carrier must not hold
  // the open.
  FdCloser fd{::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.fd < 0) {
    const int err = errno;
    const OpenError why = ExplainOpenErrno(err, name);
    // A tty marked exclusive refuses everyone but root with EBUSY; with no lock
    // on it and no live lock file, its holder has ended without lifting the mark.
    std::string held;
    if (err == EBUSY && S_ISCHR(named.st_mode) && !HeldHere::Lines().Holds(named) &&
        !LockedByAnyone(named) && !HeldByLockFile(name, lockDirs_, held)) {
      return fail(OpenFailure::Busy, StaleMarkDetail(name));
    }
    return fail(why.failure, why.detail);
  }
  struct stat st {};
  if (fstat(fd.fd, &st) != 0) return fail(OpenFailure::Other, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(OpenFailure::Directory);
  if (IsOwnTerminal(st) || (isatty(fd.fd) && IsControllingTerminal(fd.fd))) {
    return fail(OpenFailure::OwnTerminal);
  }

  Found found;
  found.isTty = isatty(fd.fd) != 0;
  // Root opens a line another program marked exclusive without EBUSY; the mark
  // says it is taken while its holder keeps the line locked.
  bool marked = false;
  if (found.isTty) {
#if defined(TIOCGEXCL)
    int exclusive = 0;
    marked = ioctl(fd.fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
    std::string detail;
    if (HeldByLockFile(name, lockDirs_, detail)) return fail(OpenFailure::Busy, detail);
    if (marked && (HeldHere::Lines().Holds(st) || LockedByAnyone(st))) return fail(OpenFailure::Busy);
  }
  if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(OpenFailure::Busy);
    return fail(OpenFailure::Other, std::strerror(errno));
  }
  // Marked, yet nobody holds it: the mark outlived a program that ended while
  // another kept the line open (StaleMarkDetail). It is lifted here, and ours,
  // set below as on any line, goes at close, so the line is then unmarked.
#if defined(TIOCNXCL)
  if (marked) ioctl(fd.fd, TIOCNXCL);
#endif
  if (found.isTty) {
    if (tcgetattr(fd.fd, &found.original) != 0) return fail(OpenFailure::Other, std::strerror(errno));
    found.haveTermios = true;
    found.setExclusive = ioctl(fd.fd, TIOCEXCL) == 0;
    // Ours from now: a dropped carrier must not hang the line up mid-reply.
    termios local = found.original;
    local.c_cflag |= CLOCAL;
    if ((found.original.c_cflag & CLOCAL) == 0 && tcsetattr(fd.fd, TCSANOW, &local) != 0) {
      if (found.setExclusive) ioctl(fd.fd, TIOCNXCL);
      return fail(OpenFailure::Other);
    }
    found.countsKnown = ReadErrorCounts(fd.fd, found.counts);
  }
  const int flags = fcntl(fd.fd, F_GETFL);
  if (flags == -1 || fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (found.haveTermios) tcsetattr(fd.fd, TCSANOW, &found.original);
    if (found.setExclusive) ioctl(fd.fd, TIOCNXCL);
    return fail(OpenFailure::Other);
  }
  found.file = st;
  found.heldHere = true;
  HeldHere::Lines().Take(st);
  const int tty = fd.Release();
  auto errors = std::make_shared<LineErrorWatch>(tty, found);
  auto line = std::make_unique<TtyLink>(tty, found, shared_, errors);
  auto settings = std::make_unique<TermiosSettings>(*line, found.isTty, std::move(errors));
  // Read progress as the system has it at each read, not as it was at the open.
  ReadProgress progress = [shared = shared_](std::uint32_t got, std::uint32_t asked,
                                             std::uint32_t msLeft) {
    if (shared->progress) shared->progress(got, asked, msLeft);
  };
  return std::make_unique<link::LinkPort>(std::move(line), std::move(settings),
                                          std::move(progress));
}

void PosixPortSystem::Sleep(std::uint32_t ms) {
  const Clock::time_point end = After(Clock::now(), ms);
  Shared& shared = *shared_;
  if (shared.interruptFd < 0) {
    std::this_thread::sleep_until(end);
    return;
  }
  for (;;) {
    if (shared.Interrupted()) return;
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    pollfd p{shared.interruptFd, POLLIN, 0};
    if (poll(&p, 1, MillisUntil(end, now)) > 0 && p.revents != 0) {
      shared.interrupted = true;
      return;
    }
  }
}

}  // namespace quorlen1
