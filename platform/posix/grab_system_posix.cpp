/*
 * Carries out the grab command's output, pauses, captures, demo board, port list and pictures on a
 * POSIX system. The constructor installs handlers that record a stop signal in gSignal and write a
 * byte to a wake pipe. WriteAll tests the flag, the bounded capture's watcher polls the pipe, and
 * Pause uses both; neither of those two drains the pipe, so it stays readable for later waits.
 * CapturePorts picks between a port system with a watcher thread and a plain one that watches the
 * wake pipe itself.
 */
#include "platform/posix/grab_system_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/posix/access_hint.h"
#include "platform/posix/posix_port.h"
#include "platform/raster/snapshot_image.h"
#include "tools/board/board.h"

namespace quorlen1 {
namespace {

// The signal that asked to stop, and the pipe its handler writes so that a wait
// on the read end ends at once.
volatile sig_atomic_t gSignal = 0;
// Both are -1 until InstallHandlers has made the pipe; meanwhile the polls leave it out by passing
// a count one lower.
int gWakeRead = -1;
int gWakeWrite = -1;

// Runs in signal context, so it only sets a flag and calls write, which is async-signal-safe.
// errno is put back because the code it cut into may be about to read it. The first signal is
// kept: SIGINT followed by SIGTERM still reports SIGINT.
extern "C" void OnStopSignal(int sig) {
  const int saved = errno;
  if (gSignal == 0) gSignal = sig;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &wake, 1);
  errno = saved;
}

void InstallHandlers() {
  if (gWakeRead >= 0) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Non-blocking, so that a handler finding the pipe full loses its byte instead of hanging; the
  // bytes already there keep the read end readable.
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Set before sigaction, since a handler can run as soon as it is installed and writes to
  // gWakeWrite.
  gWakeRead = fds[0];
  gWakeWrite = fds[1];
  struct sigaction sa {};
  // sa_flags stays 0, without SA_RESTART, so a blocked write returns EINTR and WriteAll gets to
  // see the signal.
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// Goes on after short writes: if 4 of 10 bytes are taken, the next write starts at p + 4 with 6
// left. On failure some bytes may already be out.
bool WriteAll(int fd, const void* data, std::size_t n, std::string* why) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      // A write blocked on a full pipe ends when a stop signal comes.
      if (errno == EINTR && gSignal == 0) continue;
      if (why) *why = errno == EINTR ? "interrupted" : std::strerror(errno);
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Gives the first line without its newline, or an empty string when the file cannot be read, which
// the callers take as nothing known.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// Sorted because readdir promises no order. A directory that cannot be opened gives an empty list,
// the same as an empty one.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The product name the USB device of a tty reports, where there is one.
std::string ProductOf(const std::string& ttyName) {
  // In sysfs, device is a symbolic link, and the kernel applies the ".." parts after following it;
  // shortening the path as text would lead elsewhere. The product file sits one level above a
  // ttyACM's device and two above a ttyUSB's.
  const std::string base = "/sys/class/tty/" + ttyName + "/device/";
  for (const char* up : {"../product", "../../product"}) {
    const std::string p = ReadSmallFile(base + up);
    if (!p.empty()) return p;
  }
  return "";
}

}  // namespace

PosixGrabSystem::PosixGrabSystem() { InstallHandlers(); }

PosixGrabSystem::~PosixGrabSystem() = default;

bool PosixGrabSystem::IsTerminal(grab::Stream stream) {
  return ::isatty(stream == grab::Stream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

bool PosixGrabSystem::WriteText(grab::Stream stream, const std::string& utf8, std::string* why) {
  return WriteAll(stream == grab::Stream::Out ? STDOUT_FILENO : STDERR_FILENO, utf8.data(),
                  utf8.size(), why);
}

bool PosixGrabSystem::WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) {
  return WriteAll(STDOUT_FILENO, data, n, why);
}

int PosixGrabSystem::Interruption() { return gSignal; }

// True once the time has passed, false when a signal has come, even before the call. A signal
// landing between the test of gSignal and the poll is not missed, as its byte makes the poll
// return at once.
bool PosixGrabSystem::Pause(std::uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (gSignal == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{gWakeRead, POLLIN, 0};
    ::poll(&p, gWakeRead >= 0 ? 1 : 0, static_cast<int>(left));
  }
  return false;
}

// Here a signal always ends what blocks, so the command removes its own files.
void PosixGrabSystem::NotePartialFile(const std::string&) {}

namespace {

// A capture bounded in time: a watcher thread writes a pipe of its own once the
// deadline passes or a signal comes, and the port system watches that pipe.
class BoundedPorts : public PortSystem {
 public:
  static std::unique_ptr<BoundedPorts> Make(std::uint32_t deadlineMs) {
    int fire[2], stop[2];
    if (::pipe(fire) != 0) return nullptr;
    if (::pipe(stop) != 0) {
      ::close(fire[0]);
      ::close(fire[1]);
      return nullptr;
    }
    for (int fd : {fire[0], fire[1], stop[0], stop[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<BoundedPorts>(new BoundedPorts(deadlineMs, fire, stop));
  }
  ~BoundedPorts() override {
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopWrite_, &wake, 1);
    // Joined before the closing, or the watcher could poll or write a descriptor number that has
    // since been reused.
    watcher_.join();
    for (int fd : {fireRead_, fireWrite_, stopRead_, stopWrite_}) ::close(fd);
  }
  BoundedPorts(const BoundedPorts&) = delete;
  BoundedPorts& operator=(const BoundedPorts&) = delete;

  PosixPortSystem& inner() { return inner_; }
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    return inner_.CreateFile(name, error);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  BoundedPorts(std::uint32_t deadlineMs, const int fire[2], const int stop[2])
      : fireRead_(fire[0]), fireWrite_(fire[1]), stopRead_(stop[0]), stopWrite_(stop[1]) {
    inner_.InterruptOn(fireRead_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    watcher_ = std::thread([this, end] {
      for (;;) {
        // Rounded up, so the pipe is never written before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;  // the deadline
        pollfd p[2] = {{stopRead_, POLLIN, 0}, {gWakeRead, POLLIN, 0}};
        // A timeout or EINTR leads to another round with the time left recomputed: woken 2000 ms
        // into a 5000 ms deadline, the next poll waits 3000.
        const int r = ::poll(p, gWakeRead >= 0 ? 2 : 1, static_cast<int>(left));
        // Tested before the signal, so a capture that has ended is not interrupted when both are
        // readable.
        if (r > 0 && p[0].revents != 0) return;  // the capture ended first
        if (r > 0) break;                        // a signal
      }
      const char wake = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(fireWrite_, &wake, 1);
    });
  }

  PosixPortSystem inner_;
  int fireRead_, fireWrite_, stopRead_, stopWrite_;
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<PortSystem> PosixGrabSystem::CapturePorts(std::uint32_t deadlineMs,
                                                          grab::ReadProgress progress) {
  if (deadlineMs > 0) {
    if (std::unique_ptr<BoundedPorts> bounded = BoundedPorts::Make(deadlineMs)) {
      // Moved only once the bounded system exists, so the plain one below still gets it whole if
      // Make returned null.
      bounded->inner().OnReadProgress(std::move(progress));
      return bounded;
    }
  }
  auto ports = std::make_unique<PosixPortSystem>();
  ports->InterruptOn(gWakeRead);
  ports->OnReadProgress(std::move(progress));
  return ports;
}

bool PosixGrabSystem::StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                                     std::string* why) {
  board::BoardConfig config;
  config.reply = reply;
  std::string error;
  // The assignment destroys a board started earlier, also when the new one fails to open.
  demo_ = board::Board::Open(config, &error);
  if (!demo_) {
    if (why) *why = error;
    return false;
  }
  demo_->Start();
  *port = demo_->Path();
  return true;
}

// Names under by-id are preferred because they stay with a device when its tty number changes;
// /dev is scanned only when there are none.
std::vector<grab::PortEntry> PosixGrabSystem::ListPorts() {
  std::vector<grab::PortEntry> ports;
  const std::string byId = "/dev/serial/by-id/";
  for (const std::string& name : Entries(byId)) {
    grab::PortEntry entry{byId + name, {}};
    char* real = ::realpath(entry.name.c_str(), nullptr);
    const std::string target = real ? real : "";
    std::free(real);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so an unresolved link
    // leaves tty empty; "/dev/ttyUSB0" gives "ttyUSB0".
    const std::string tty = target.substr(target.find_last_of('/') + 1);
    entry.about.push_back(target);
    entry.about.push_back(tty.empty() ? "" : ProductOf(tty));
    ports.push_back(entry);
  }
  if (!ports.empty()) return ports;
  for (const std::string& name : Entries("/dev")) {
    // rfind from position 0 is a prefix test. "ttyUSB0" does not also count as a ttyS, since its
    // fourth letter is U.
    const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    const bool uart = name.rfind("ttyS", 0) == 0;
    if (!usb && !uart) continue;
    // Most ttyS nodes have no UART behind them; the driver says which do.
    if (uart) {
      const std::string type = ReadSmallFile("/sys/class/tty/" + name + "/type");
      if (type.empty() || type == "0") continue;
    }
    ports.push_back({"/dev/" + name, {usb ? ProductOf(name) : ""}});
  }
  return ports;
}

std::string PosixGrabSystem::AccessHint(const std::string& port) { return PosixAccessHint(port); }

std::string PosixGrabSystem::FindFont() { return FindDeviceFont(); }

std::string PosixGrabSystem::MissingFontMessage() { return MissingDeviceFontMessage(); }

bool PosixGrabSystem::WritePicture(const ScreenSnapshot& snap, const std::string& fontPath,
                                   int scale, const grab::ByteWriter& write, std::string* why) {
  return WriteSnapshotPng(snap, fontPath, scale, PngBytes(write), why);
}

}  // namespace quorlen1
