// The viewer's lines on POSIX: the termios port system of the command, woken by a
// self-pipe that Cancel() writes, and the pseudo-terminal demo board.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/access_hint.h"
#include "platform/posix/line_share_posix.h"
#include "platform/posix/posix_port.h"
#include "platform/posix/state_folder.h"
#include "platform/raster/font_path.h"
#include "emulator/board.h"
#include "viewer/viewer_lines.h"

namespace quorlen1::viewer {
namespace {

// One pipe serves every wait: CapturePorts() and Sharing() hand out its read end, Cancel() writes
// a byte and TakeCancel() drains it. What they hand out must not be used after this object, whose
// destructor closes the pipe.
class PosixLines : public ViewerLines {
 public:
  PosixLines() {
    if (::pipe(cancel_) != 0) {
      // Without a pipe the object still works, but Cancel() wakes nothing and TakeCancel() returns
      // false.
      cancel_[0] = cancel_[1] = -1;
      return;
    }
    // Close-on-exec keeps the ends out of child programs. Non-blocking lets Cancel() return at
    // once on a full pipe, and ends TakeCancel()'s loop when the pipe is empty.
    for (int fd : cancel_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ~PosixLines() override {
    demo_.reset();
    for (int fd : cancel_) {
      if (fd >= 0) ::close(fd);
    }
  }
  PosixLines(const PosixLines&) = delete;
  PosixLines& operator=(const PosixLines&) = delete;

  std::unique_ptr<PortSystem> CapturePorts(ReadProgress progress) override {
    auto ports = std::make_unique<PosixPortSystem>();
    ports->InterruptOn(cancel_[0]);
    ports->OnReadProgress(std::move(progress));
    return ports;
  }

  void Cancel() override {
    const char wake = 1;
    // A write refused by a full pipe loses nothing, since the bytes already there wake the reader.
    [[maybe_unused]] const ssize_t ignored = ::write(cancel_[1], &wake, 1);
  }

  bool TakeCancel() override {
    bool any = false;
    char buf[64];
    while (::read(cancel_[0], buf, sizeof buf) > 0) any = true;
    // Several cancels count as one: after three, the first call returns true and the next false.
    return any;
  }

  std::string AccessHint(const std::string& port) override { return PosixAccessHint(port); }
  LineMemoryStore* LineMemories() override { return &memories_; }
  // A Cancel() ends a wait on another program's answer too.
  LineSharing* Sharing() override {
    if (!sharing_) sharing_ = std::make_unique<PosixLineSharing>(cancel_[0]);
    return sharing_.get();
  }

  bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                      std::string* why) override {
    std::lock_guard<std::mutex> lock(demoMutex_);
    // The old board goes before the new one is opened, so a failure leaves none running.
    demo_.reset();
    board::BoardConfig config;
    config.reply = reply;
    std::string error;
    demo_ = board::Board::Open(config, &error);
    if (!demo_) {
      if (why != nullptr) *why = error;
      return false;
    }
    demo_->Start();
    *port = demo_->Path();
    return true;
  }

  std::string FindFont() override { return FindDeviceFont(); }

 private:
  // LineMemories() and Sharing() lend pointers to this member and the next; they stay owned here.
  FolderLineMemory memories_{PrivateStateFolder("lines")};
  std::unique_ptr<PosixLineSharing> sharing_;
  int cancel_[2] = {-1, -1};
  std::mutex demoMutex_;
  std::unique_ptr<board::Board> demo_;
};

}  // namespace

std::unique_ptr<ViewerLines> MakeSystemLines() { return std::make_unique<PosixLines>(); }

}  // namespace quorlen1::viewer
