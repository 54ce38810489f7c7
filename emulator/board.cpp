#include "emulator/board.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture/exchange.h"

namespace quorlen1::board {
namespace {

using Clock = std::chrono::steady_clock;


void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pseudo-terminal pair in raw mode, the master not blocking; false with *error.
bool OpenPair(int* master, int* slave, std::string* path, std::string* error) {
  termios raw{};
  cfmakeraw(&raw);
  raw.c_cflag |= CREAD | CLOCAL;
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (openpty(master, slave, nullptr, &raw, nullptr) != 0) {
    if (error) *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  fcntl(*master, F_SETFD, FD_CLOEXEC);
  fcntl(*slave, F_SETFD, FD_CLOEXEC);
  char name[256] = {};
  if (ttyname_r(*slave, name, sizeof name) != 0) {
    if (error) *error = std::string("cannot set up the board: ") + std::strerror(errno);
    ::close(*master);
    ::close(*slave);
    return false;
  }
  SetNonBlocking(*master);
  *path = name;
  return true;
}

}  // namespace

std::unique_ptr<Board> Board::Open(BoardConfig config, std::string* error) {
  int master = -1;
  int slave = -1;
  std::string name;
  if (!OpenPair(&master, &slave, &name, error)) return nullptr;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    if (error) *error = std::string("cannot set up the board: ") + std::strerror(errno);
    ::close(master);
    ::close(slave);
    return nullptr;
  }
  fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
  SetNonBlocking(pipeFds[1]);
  return std::unique_ptr<Board>(
      new Board(std::move(config), master, slave, pipeFds[0], pipeFds[1], name));
}

Board::Board(BoardConfig config, int master, int slave, int stopRead, int stopWrite,
             std::string path)
    : config_(std::move(config)),
      master_(master),
      slave_(slave),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      path_(std::move(path)) {}

Board::~Board() {
  Stop();
  if (thread_.joinable()) thread_.join();
  CloseIfOpen(master_);
  CloseIfOpen(slave_);
  CloseIfOpen(stopRead_);
  CloseIfOpen(stopWrite_);
}

void Board::Start() { thread_ = std::thread([this] { Run(); }); }

void Board::Stop() {
  stopped_.store(true);
  const char wake = 1;
  // Only write(): this runs in signal handlers too.
  [[maybe_unused]] const ssize_t ignored = ::write(stopWrite_, &wake, 1);
}

bool Board::WaitForStop(int ms) {
  if (stopped_.load()) return true;
  pollfd p{stopRead_, POLLIN, 0};
  while (poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
  return stopped_.load();
}

void Board::SetScript(std::vector<ScriptStep> steps, std::function<void(const std::string&)> newPath) {
  script_ = std::move(steps);
  newPath_ = std::move(newPath);
}

bool Board::TakeStep(const ScriptStep& step) {
  using Kind = ScriptStep::Kind;
  switch (step.kind) {
    case Kind::Show: config_.reply = step.reply; break;
    case Kind::Write: WriteOnReply(config_.reply, step.row, step.col, step.text); break;
    case Kind::Silent: config_.silent = true; break;
    case Kind::Answer: config_.silent = false; break;
    case Kind::Noise: SendAnswer(NoiseBytes(step.count)); break;
    case Kind::End: return false;
    case Kind::Reboot: {
      // The line goes down: the PC side's terminal hangs up. What it sent and
      // the board had not read goes with it, as on a board that restarts.
      if (newPath_) newPath_("");  // gone, as a USB port that goes away: its name names nothing
      CloseIfOpen(master_);
      CloseIfOpen(slave_);
      if (WaitForStop(static_cast<int>(step.count))) return false;
      std::string error;
      if (!OpenPair(&master_, &slave_, &path_, &error)) return false;
      if (newPath_) newPath_(path_);
      break;
    }
  }
  return true;
}

void Board::Run() {
  RequestScanner scanner;
  std::uint8_t buf[256];
  const Clock::time_point start = Clock::now();
  std::size_t next = 0;  // the next step of the script
  while (!stopped_.load()) {
    // Steps are taken here, between answers: one under way is sent whole.
    while (next < script_.size() &&
           Clock::now() >= start + std::chrono::microseconds(static_cast<long long>(script_[next].at * 1e6))) {
      if (!TakeStep(script_[next++])) return;
    }
    int waitMs = -1;
    if (next < script_.size()) {
      const auto due = start + std::chrono::microseconds(static_cast<long long>(script_[next].at * 1e6));
      waitMs = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1));
    }
    pollfd p[2] = {{master_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    const int r = poll(p, 2, waitMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (r == 0) continue;  // a step is due
    if (p[1].revents != 0 || stopped_.load()) return;
    if (!(p[0].revents & POLLIN)) {
      // The board keeps the terminal open itself, so a hang-up is not expected;
      // do not spin if one comes.
      if (WaitForStop(waitMs < 0 ? 10 : std::min(10, waitMs))) return;
      continue;
    }
    const ssize_t k = ::read(master_, buf, sizeof buf);
    if (k <= 0) continue;
    for (ssize_t i = 0; i < k; ++i) {
      if (!scanner.Feed(buf[i])) continue;
      requests_.fetch_add(1);
      if (config_.silent) continue;
      // Whatever an earlier answer left unread stays on the line ahead of this
      // one, as on a real line: only the PC side may drop what it has not read.
      SendAnswer(AnswerBytes(config_));
      answers_.fetch_add(1);
      if (config_.once) {
        WaitUntilTaken();
        return;
      }
      if (stopped_.load()) return;
    }
  }
}

bool Board::SendAnswer(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  bool paused = config_.pauseAt < 0 || config_.pauseMs == 0;
  // Pacing: byte i (counted from paceFrom) may leave paceStart + i * 10 / baud s
  // after the first of them has. A write holds byte k only once byte k's time has
  // come, so no byte is early; one waits for the last byte of a piece of about
  // 2 ms of the line, which bounds how late the first of that piece is and how
  // many writes the board makes.
  Clock::time_point paceStart{};
  std::size_t paceFrom = 0;
  bool paceStarted = false;
  const std::size_t paceChunk =
      config_.baud == 0 ? 4096 : std::max<std::size_t>(1, std::min<std::size_t>(64, config_.baud / 5000));
  // When byte `at` (counted from paceFrom) may leave.
  const auto dueOf = [&](std::size_t at) {
    return paceStart + std::chrono::nanoseconds(static_cast<long long>(
                           static_cast<unsigned long long>(at) * 10'000'000'000ull / config_.baud));
  };
  while (sent < bytes.size()) {
    std::size_t limit = bytes.size();
    if (!paused) {
      const auto at = static_cast<std::size_t>(config_.pauseAt);
      if (sent >= at) {
        if (WaitForStop(static_cast<int>(config_.pauseMs))) return false;
        paused = true;
        paceStarted = false;  // the line starts again after the pause
      } else {
        limit = at;
      }
    }
    std::size_t chunk = std::min(limit - sent, paceChunk);
    if (config_.baud != 0) {
      if (!paceStarted) {
        chunk = 1;  // the first byte sets the clock the rest keep to
      } else {
        // Sleep until the piece's last byte may leave, then send every byte
        // whose time has come (more than a piece after a late wake, never one
        // early).
        const auto due = dueOf(sent + chunk - 1 - paceFrom);
        const auto now = Clock::now();
        if (due > now) {
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
          pollfd s{stopRead_, POLLIN, 0};
          timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
          if (ppoll(&s, 1, &ts, nullptr) > 0 || stopped_.load()) return false;
          continue;  // the clock is checked again: a wake may come early
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - paceStart).count();
        // In spans of 10 s and the rest, so that a line held for hours does not
        // overflow.
        const auto ns = static_cast<unsigned long long>(elapsed);
        const auto dueCount = static_cast<std::size_t>(
            ns / 10'000'000'000ull * config_.baud + ns % 10'000'000'000ull * config_.baud / 10'000'000'000ull + 1);
        chunk = std::min(limit, paceFrom + dueCount) - sent;
        chunk = std::min<std::size_t>(chunk, 4096);
      }
    }
    // A PC side that takes nothing holds the rest back until it reads or the
    // board is stopped; no byte of the answer is left out.
    pollfd p[2] = {{master_, POLLOUT, 0}, {stopRead_, POLLIN, 0}};
    const int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[1].revents != 0 || stopped_.load()) return false;
    const ssize_t k = ::write(master_, bytes.data() + sent, chunk);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (k > 0 && !paceStarted) {
      // Taken from after the write: every later byte keeps its time behind the
      // first's however long the write itself took.
      paceStart = Clock::now();
      paceFrom = sent;
      paceStarted = true;
    }
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

// Before the board goes away with --once (closing the terminal hangs it up and
// loses what is unread): until the PC side has let go of the line (its lock can
// be had again), or, for a side that takes no lock, until it has read
// everything for a while; however long that takes, or until Stop. Sent bytes
// reach the terminal's queue a little later than the write, so an empty queue
// alone proves nothing at first.
void Board::WaitUntilTaken() {
  bool sawLock = false;
  int emptyFor = 0;
  for (;;) {
    if (flock(slave_, LOCK_EX | LOCK_NB) == 0) {
      flock(slave_, LOCK_UN);
      if (sawLock) return;
    } else {
      sawLock = true;
    }
    int queued = 0;
    emptyFor = (ioctl(slave_, TIOCINQ, &queued) == 0 && queued == 0) ? emptyFor + 10 : 0;
    if (!sawLock && emptyFor >= 300) return;
    if (WaitForStop(10)) return;
  }
}

}  // namespace quorlen1::board
