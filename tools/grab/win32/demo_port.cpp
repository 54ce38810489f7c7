#include "tools/grab/win32/demo_port.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "link/read_rules.h"

namespace quorlen1 {

using Clock = std::chrono::steady_clock;

// What the board has sent and the PC has not yet read or purged. The answer's
// bytes arrive over time: all at once, or paced at the board's baud rate and
// held back by its pause, exactly as the pty board sends them.
struct DemoPortSystem::Line {
  board::BoardConfig config;
  DemoWait wait;
  board::RequestScanner scanner;
  std::vector<std::uint8_t> answer;
  std::size_t next = 0;  // the first byte neither read nor purged
  Clock::time_point answerStart;
  unsigned requests = 0;
  unsigned answers = 0;
  bool open = false;

  Clock::time_point ArrivalOf(std::size_t i) const {
    auto at = answerStart;
    if (config.baud != 0) {
      at += std::chrono::microseconds(
          static_cast<long long>(static_cast<unsigned long long>(i) * 10'000'000ull / config.baud));
    }
    if (config.pauseAt >= 0 && config.pauseMs > 0 && i >= static_cast<std::size_t>(config.pauseAt)) {
      at += std::chrono::milliseconds(config.pauseMs);
    }
    return at;
  }
  // Bytes of the answer on the PC's side by time t (read or not).
  std::size_t ArrivedBy(Clock::time_point t) const {
    std::size_t lo = 0;
    std::size_t hi = answer.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (ArrivalOf(mid) <= t) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  std::size_t Waiting(Clock::time_point t) const {
    const std::size_t arrived = ArrivedBy(t);
    return arrived > next ? arrived - next : 0;
  }
  void DropArrived(Clock::time_point t) { next = std::max(next, ArrivedBy(t)); }

  void OnRequest(Clock::time_point t) {
    ++requests;
    if (config.silent || (config.once && answers > 0)) return;
    // A real line loses what a closed port was sent and the pty board flushes
    // what an earlier answer left; either way the new answer starts alone.
    answer = board::AnswerBytes(config);
    next = 0;
    answerStart = t;
    ++answers;
  }

  bool WaitUntil(Clock::time_point t) {
    const auto left = t - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return Pause(static_cast<std::uint32_t>(std::min<long long>(ms, 1000)));
  }
  bool Pause(std::uint32_t ms) {
    if (wait) return wait(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
};

namespace {

class DemoPort : public SerialPort {
 public:
  explicit DemoPort(std::shared_ptr<DemoPortSystem::Line> line) : line_(std::move(line)) {
    // What a serial driver reports for a port nobody has set up.
    dcb_.DCBlength = 28;
    dcb_.BaudRate = 9600;
    dcb_.fBinary = 1;
    dcb_.fDtrControl = 1;
    dcb_.fRtsControl = 1;
    dcb_.XonLim = 2048;
    dcb_.XoffLim = 512;
    dcb_.ByteSize = 8;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
  }

  bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }
  bool GetCommState(Dcb& dcb) override {
    dcb = dcb_;
    return true;
  }
  bool SetCommState(const Dcb& dcb) override {
    dcb_ = dcb;
    return true;
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    timeouts_ = t;
    return true;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (line_->scanner.Feed(bytes[i])) line_->OnRequest(Clock::now());
    }
    if (written != nullptr) *written = n;
    return true;
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override;
  bool PurgeComm(std::uint32_t flags) override {
    if ((flags & kPurgeRxClear) != 0) line_->DropArrived(Clock::now());
    return true;
  }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    if (errors != nullptr) *errors = 0;
    if (inQueue != nullptr) *inQueue = static_cast<std::uint32_t>(line_->Waiting(Clock::now()));
    return true;
  }
  bool CloseHandle() override {
    line_->open = false;
    return true;
  }

 private:
  std::shared_ptr<DemoPortSystem::Line> line_;
  Dcb dcb_;
  CommTimeouts timeouts_;
};

// The board's answer as the read rules see it: bytes arrive at the times the
// board sends them; waiting until the next one is a pause that can be cut short.
class DemoBytes : public link::ByteWait {
 public:
  explicit DemoBytes(DemoPortSystem::Line& line) : line_(line) {}
  Result WaitForBytes(const link::Deadline& until) override {
    for (;;) {
      const auto now = Clock::now();
      if (line_.Waiting(now) > 0) return Result::Ready;
      if (until.bounded && now >= until.at) return Result::TimedOut;
      const bool more = line_.next < line_.answer.size();
      if (!more && !until.bounded) {
        // Nothing on its way and no time-out: the read waits until it is cut short.
        if (!line_.Pause(1000)) return Result::Failed;
        continue;
      }
      Clock::time_point wake = more ? line_.ArrivalOf(line_.next) : until.at;
      if (until.bounded) wake = std::min(wake, until.at);
      if (!line_.WaitUntil(wake)) return Result::Failed;
    }
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            Clock::time_point* arrival) override {
    const std::size_t take = std::min<std::size_t>(line_.Waiting(Clock::now()), n);
    std::memcpy(out, line_.answer.data() + line_.next, take);
    line_.next += take;
    *taken = static_cast<std::uint32_t>(take);
    if (take > 0) *arrival = line_.ArrivalOf(line_.next - 1);
    return true;
  }

 private:
  DemoPortSystem::Line& line_;
};

bool DemoPort::ReadFile(void* data, std::uint32_t n, std::uint32_t* read) {
  DemoBytes bytes(*line_);
  std::uint32_t got = 0;
  const bool ok = link::ReadUnderTimeouts(bytes, timeouts_, static_cast<std::uint8_t*>(data), n, &got);
  if (read != nullptr) *read = got;
  return ok;
}

}  // namespace

DemoPortSystem::DemoPortSystem(board::BoardConfig config, DemoWait wait)
    : line_(std::make_shared<Line>()) {
  line_->config = std::move(config);
  line_->wait = std::move(wait);
}

DemoPortSystem::~DemoPortSystem() = default;

std::unique_ptr<SerialPort> DemoPortSystem::CreateFile(const std::string& name, OpenError* error) {
  if (error != nullptr) *error = OpenError{};
  if (name != kDemoPortName) {
    if (error != nullptr) error->failure = OpenFailure::NotFound;
    return nullptr;
  }
  if (line_->open) {
    if (error != nullptr) error->failure = OpenFailure::Busy;
    return nullptr;
  }
  line_->open = true;
  // What arrived while no handle was open is lost, as on a line.
  line_->DropArrived(Clock::now());
  return std::make_unique<DemoPort>(line_);
}

void DemoPortSystem::Sleep(std::uint32_t ms) { line_->Pause(ms); }

unsigned DemoPortSystem::Requests() const { return line_->requests; }
unsigned DemoPortSystem::Answers() const { return line_->answers; }

}  // namespace quorlen1
