#include "platform/posix/grab_system_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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

#include "platform/posix/posix_port.h"
#include "platform/raster/snapshot_image.h"
#include "tools/board/board.h"

namespace quorlen1 {
namespace {

// The signal that asked to stop, and the pipe its handler writes so that a wait
// on the read end ends at once.
volatile sig_atomic_t gSignal = 0;
int gWakeRead = -1;
int gWakeWrite = -1;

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
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  gWakeRead = fds[0];
  gWakeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool WriteAll(int fd, const void* data, std::size_t n, std::string* why) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (why) *why = std::strerror(errno);
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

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

std::unique_ptr<PortSystem> PosixGrabSystem::CapturePorts(std::uint32_t, grab::ReadProgress) {
  return std::make_unique<PosixPortSystem>();
}

bool PosixGrabSystem::StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                                     std::string* why) {
  board::BoardConfig config;
  config.reply = reply;
  std::string error;
  demo_ = board::Board::Open(config, &error);
  if (!demo_) {
    if (why) *why = error;
    return false;
  }
  demo_->Start();
  *port = demo_->Path();
  return true;
}

std::vector<grab::PortEntry> PosixGrabSystem::ListPorts() {
  std::vector<grab::PortEntry> ports;
  const std::string byId = "/dev/serial/by-id/";
  for (const std::string& name : Entries(byId)) {
    grab::PortEntry entry{byId + name, {}};
    char* real = ::realpath(entry.name.c_str(), nullptr);
    const std::string target = real ? real : "";
    std::free(real);
    const std::string tty = target.substr(target.find_last_of('/') + 1);
    entry.about.push_back(target);
    entry.about.push_back(tty.empty() ? "" : ProductOf(tty));
    ports.push_back(entry);
  }
  if (!ports.empty()) return ports;
  for (const std::string& name : Entries("/dev")) {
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

std::string PosixGrabSystem::AccessHint(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  const group* g = ::getgrgid(st.st_gid);
  const std::string name = g != nullptr && g->gr_name != nullptr ? g->gr_name : "dialout";
  if (name == "root") return "";
  return "hint: add yourself to the `" + name + "` group";
}

std::string PosixGrabSystem::FindFont() { return FindDeviceFont(); }

bool PosixGrabSystem::WritePicture(const ScreenSnapshot& snap, const std::string& fontPath,
                                   int scale, const grab::ByteWriter& write, std::string* why) {
  return WriteSnapshotPng(snap, fontPath, scale, PngBytes(write), why);
}

}  // namespace quorlen1
