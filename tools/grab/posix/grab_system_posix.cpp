#include "tools/grab/posix/grab_system_posix.h"

#include "platform/posix/state_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix/access_hint.h"
#include "platform/posix/ending_signals.h"
#include "platform/posix/bounded_ports.h"
#include "platform/posix/line_share_posix.h"
#include "platform/posix/posix_port.h"
#include "platform/posix/small_file.h"
#include "platform/raster/apng_writer.h"
#include "platform/raster/snapshot_image.h"
#include "emulator/board.h"

namespace quorlen1 {
namespace {

// The signal that asked to stop, and the pipe its handler writes so that a wait
// on the read end ends at once. The pipe is never drained: once a signal has
// come, every later wait ends at once too.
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

bool IsStopSignal(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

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
  // A closed reader is a failed write with EPIPE, which the command reports;
  // no SA_RESTART, so that a blocking read or write ends at the signal.
  CatchEndingSignals(OnStopSignal, 0);
}

// Waits until fd takes bytes (or has an error for the write to report). Once a
// signal has come it no longer waits: true only if fd has room now.
bool AwaitWritable(int fd) {
  for (;;) {
    const bool stopping = gSignal != 0;
    pollfd p[2] = {{fd, POLLOUT, 0}, {gWakeRead, POLLIN, 0}};
    const int r = ::poll(p, !stopping && gWakeRead >= 0 ? 2 : 1, stopping ? 0 : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r > 0 && p[0].revents != 0)) return true;  // the write says what is wrong
    if (stopping) return false;
  }
}

// How long a document begun waits, after a signal, for a reader that takes nothing.
constexpr int kFinishMs = 1000;

// After a signal: whether fd takes bytes within kFinishMs.
bool AwaitReader(int fd) {
  pollfd p{fd, POLLOUT, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    return r != 0;  // room, or an error for the write to report
  }
}

// Writes all n bytes to fd, waiting for room through the same interruptible
// wait as the reads, so that a full pipe or a stopped reader never holds a
// signal up; after a signal a write goes only as far as it can without
// waiting. A non-blocking fd writes what fits. A blocking one (a descriptor
// shared with others, whose flags we leave alone) is given no more than
// PIPE_BUF at a time once poll says it has room, which a pipe takes without
// blocking.
//
// whole: a document begun is finished. A signal that has come before the first
// byte writes nothing; after it, the rest waits on the reader alone (not on the
// signal pipe, which stays readable), up to kFinishMs at a time without room.
bool WriteAll(int fd, bool nonBlocking, const void* data, std::size_t n, std::string* why,
              bool whole = false) {
  const auto* p = static_cast<const char*>(data);
  if (whole && gSignal != 0 && n > 0) {
    if (why) *why = "interrupted";
    return false;
  }
  bool begun = false;
  const auto await = [&] { return AwaitWritable(fd) || (whole && begun && AwaitReader(fd)); };
  while (n > 0) {
    if (!nonBlocking && !await()) {
      if (why) *why = "interrupted";
      return false;
    }
    const std::size_t chunk = nonBlocking ? n : std::min<std::size_t>(n, PIPE_BUF);
    const ssize_t k = ::write(fd, p, chunk);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (why) *why = std::strerror(errno);
        return false;
      }
      if (!await()) {
        if (why) *why = "interrupted";
        return false;
      }
      continue;
    }
    begun = begun || k > 0;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Where stdout or stderr is written. A regular file or a block device never
// waits on anyone, so its descriptor is used as it is. Anything else (a pipe,
// a FIFO, a terminal, a device) is opened again through /proc, non-blocking:
// a description of our own, so that O_NONBLOCK is never set on one the shell
// and other programs share. Where that cannot be done (a socket, no /proc, a
// pipe whose reader has gone) the shared descriptor is used, blocking.
struct Sink {
  int fd = -1;
  bool nonBlocking = false;
};

Sink OpenSink(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {fd, false};
  // Only a descriptor open for writing is reopened for writing: one that was not
  // (such as a closed stdout made up with /dev/null for reading) must go on
  // refusing the output, not take it somewhere else.
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return {fd, false};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return {fd, false};
  struct stat again {};
  // The same file, not whatever the name now leads to.
  if (::fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    ::close(own);
    return {fd, false};
  }
  return {own, true};
}

const Sink& SinkFor(grab::Stream stream) {
  static const Sink out = OpenSink(STDOUT_FILENO);
  static const Sink err = OpenSink(STDERR_FILENO);
  return stream == grab::Stream::Out ? out : err;
}

// A FIFO or a device named by an output, written through its own non-blocking
// descriptor and the interruptible wait.
class FdOutput : public grab::DirectOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  bool Write(const std::uint8_t* data, std::size_t n, std::string* why) override {
    return WriteAll(fd_, true, data, n, why);
  }
  bool Close(std::string* why) override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0 || errno == EINTR) return true;
    if (why) *why = std::strerror(errno);
    return false;
  }

 private:
  int fd_;
};

// A plain file this process created. Its writes never wait for a reader, but
// go through the same loop as a FIFO's all the same.
class NewFdFile : public grab::NewFile {
 public:
  explicit NewFdFile(int fd) : out_(fd), fd_(fd) {}
  bool Write(const std::uint8_t* data, std::size_t n, std::string* why) override {
    return out_.Write(data, n, why);
  }
  bool Close(std::string* why) override { return out_.Close(why); }
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string* why) override {
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (why) *why = put < 0 ? std::strerror(errno) : "nothing written";
        return false;
      }
      data += put;
      n -= static_cast<std::size_t>(put);
      offset += static_cast<std::uint64_t>(put);
    }
    return true;
  }
  // Through the descriptor, not the name: what is given is this very file,
  // whatever the name may lead to by then.
  void KeepAttributesOf(const std::string& target) override {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return;
    // Root may give any owner; an owner may give a group it belongs to. Where
    // the whole change is refused, the group alone may still be allowed.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    }
    // After the owner: a change of owner may clear the set-id bits.
    [[maybe_unused]] const int ignored = ::fchmod(fd_, st.st_mode & 07777);
  }

 private:
  FdOutput out_;
  int fd_;  // out_'s, for as long as it is open
};

// How often an open of a FIFO that has no reader yet is tried again. A
// non-blocking open never waits for the reader, so the wait is ours and ends
// on a signal like every other.
constexpr int kReaderPollMs = 10;

// The first line of a small text file of sysfs, empty when there is none.
std::string FirstLineOf(const std::string& path) {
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
    const std::string p = FirstLineOf(base + up);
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

int PosixGrabSystem::TerminalColumns(grab::Stream stream) {
  winsize size{};
  const int fd = stream == grab::Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool PosixGrabSystem::WriteText(grab::Stream stream, const std::string& utf8, std::string* why) {
  const Sink& sink = SinkFor(stream);
  return WriteAll(sink.fd, sink.nonBlocking, utf8.data(), utf8.size(), why);
}

bool PosixGrabSystem::WriteDocument(grab::Stream stream, const std::string& utf8, std::string* why) {
  const Sink& sink = SinkFor(stream);
  return WriteAll(sink.fd, sink.nonBlocking, utf8.data(), utf8.size(), why, true);
}

bool PosixGrabSystem::WriteBytes(const std::uint8_t* data, std::size_t n, std::string* why) {
  const Sink& sink = SinkFor(grab::Stream::Out);
  return WriteAll(sink.fd, sink.nonBlocking, data, n, why);
}

std::unique_ptr<grab::DirectOutput> PosixGrabSystem::OpenDirect(const std::string& path,
                                                               std::string* why) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return std::make_unique<FdOutput>(fd);
    const int error = errno;
    struct stat st {};
    // ENXIO: a FIFO that nobody reads yet (for anything else, such as a socket,
    // it is final).
    const bool awaitReader = error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (error != EINTR && !awaitReader) {
      if (why) *why = std::strerror(error);
      return nullptr;
    }
    if (!Pause(kReaderPollMs)) {
      if (why) *why = "interrupted";
      return nullptr;
    }
  }
}

std::unique_ptr<grab::NewFile> PosixGrabSystem::CreateNewFile(const std::string& path, bool* taken,
                                                             std::string* why) {
  *taken = false;
  for (;;) {
    // O_EXCL alone already refuses a link at path; O_NOFOLLOW says so twice.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0666);
    if (fd >= 0) return std::make_unique<NewFdFile>(fd);
    if (errno == EINTR) continue;
    if (errno == EEXIST || errno == ELOOP) {
      *taken = true;
    } else if (why) {
      *why = std::strerror(errno);
    }
    return nullptr;
  }
}

void EndBySignal(int sig) {
  if (sig <= 0 || IsStopSignal(sig)) return;
  EndAsSignal(sig);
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

// The read itself is shared with the emulated board (small_file.h); here the
// signal pipe ends it.
grab::SmallFileRead PosixGrabSystem::ReadSmallFile(const std::string& path, std::size_t cap,
                                                   std::uint32_t deadlineMs, std::string* bytes,
                                                   std::string* why) {
  if (gSignal != 0) return grab::SmallFileRead::Interrupted;
  switch (quorlen1::ReadSmallFile(path, cap, deadlineMs, gWakeRead, bytes, why)) {
    case SmallFileEnd::Read: return grab::SmallFileRead::Read;
    case SmallFileEnd::TooLarge: return grab::SmallFileRead::TooLarge;
    case SmallFileEnd::Failed: return grab::SmallFileRead::Failed;
    case SmallFileEnd::Interrupted: return grab::SmallFileRead::Interrupted;
    case SmallFileEnd::TimedOut: return grab::SmallFileRead::TimedOut;
  }
  return grab::SmallFileRead::Failed;
}

// Here a signal always ends what blocks, so the command removes its own files.
void PosixGrabSystem::NotePartialFile(const std::string&) {}

std::unique_ptr<PortSystem> PosixGrabSystem::CapturePorts(std::uint32_t deadlineMs,
                                                          grab::ReadProgress progress) {
  if (deadlineMs > 0) {
    // The deadline, or a signal, ends what blocks.
    if (std::unique_ptr<BoundedPortSystem> bounded = BoundedPortSystem::Make(deadlineMs, gWakeRead)) {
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
      const std::string type = FirstLineOf("/sys/class/tty/" + name + "/type");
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

namespace {

// The raster's animated PNG over a file this process created: one font kept
// open and one picture painted over, frame after frame.
class RasterPictureRecorder : public grab::PictureRecorder {
 public:
  RasterPictureRecorder(std::unique_ptr<RasterFont> font, int scale, grab::NewFile& file)
      : font_(std::move(font)), scale_(scale),
        writer_(ApngSink{[this, &file](const std::uint8_t* data, std::size_t n) {
                           return file.Write(data, n, &fileWhy_);
                         },
                         [this, &file](std::uint64_t at, const std::uint8_t* data, std::size_t n) {
                           return file.WriteAt(at, data, n, &fileWhy_);
                         }}) {}
  bool Frame(const ScreenSnapshot& snap, std::uint32_t delayMs, std::string* why) override {
    if (!PaintSnapshot(snap, *font_, 1, &image_, why)) return false;
    return writer_.AddFrame(image_, scale_, delayMs, why) || FileReason(why);
  }
  bool Finish(std::string* why) override { return writer_.Finish(why) || FileReason(why); }
  std::uint32_t Frames() const override { return writer_.frames(); }

 private:
  // The file's own reason, where it refused bytes, says more than the writer's.
  bool FileReason(std::string* why) const {
    if (!fileWhy_.empty()) *why = fileWhy_;
    return false;
  }

  std::unique_ptr<RasterFont> font_;
  int scale_;
  RgbImage image_;
  std::string fileWhy_;
  ApngWriter writer_;
};

}  // namespace

std::unique_ptr<grab::PictureRecorder> PosixGrabSystem::RecordPictures(const std::string& fontPath, int scale,
                                                                       grab::NewFile& file, std::string* why) {
  std::unique_ptr<RasterFont> font = RasterFont::Open(fontPath, why);
  if (!font) return nullptr;
  return std::make_unique<RasterPictureRecorder>(std::move(font), scale, file);
}

bool PosixGrabSystem::WriteFramedPicture(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                                         const std::vector<PictureFrame>& frames, const grab::ByteWriter& write,
                                         std::string* why) {
  return WriteSnapshotPng(snap, fontPath, scale, frames, PngBytes(write), why);
}

LineSharing* PosixGrabSystem::Sharing() {
  if (!sharing_) sharing_ = std::make_unique<PosixLineSharing>(gWakeRead);
  return sharing_.get();
}

LineMemoryStore* PosixGrabSystem::LineMemories() {
  if (!lines_) lines_ = std::make_unique<FolderLineMemory>(PrivateStateFolder("lines"));
  return lines_.get();
}

}  // namespace quorlen1
