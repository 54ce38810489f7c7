// A serial line with time, on a virtual clock: the PC's end of a 115200-baud line
// and a board at the far end that answers each screen request with a whole
// reply, one byte every 10 bit times, after the reply it is still sending. A
// board can stall partway through a reply and resume, or send a stray byte
// before it: what no pty and no emulated board can do on cue, thousands of
// times in a second. The PC side is a SerialPort under the read rules, so the
// real exchange and judge run over it unchanged.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "link/read_rules.h"

namespace quorlen1::testing {

// The screen a whole reply holds, as the exchange stores it.
inline ScreenSnapshot ScreenOf(const std::vector<std::uint8_t>& reply) {
  ScreenSnapshot s;
  s.displayType = reply[0];
  s.tileMode = reply[1];
  s.cols = reply[2];
  s.rows = reply[3];
  s.words.resize(static_cast<std::size_t>(s.cols) * static_cast<std::size_t>(s.rows));
  for (std::size_t k = 0; k < s.words.size(); ++k) {
    s.words[k] = static_cast<std::uint16_t>(reply[4 + 2 * k] | (reply[5 + 2 * k] << 8));
  }
  const std::size_t colors = 4 + 2 * s.words.size();
  for (std::size_t j = 0; j < s.colors.size(); ++j) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < 4; ++b) v |= std::uint32_t{reply[colors + 4 * j + b]} << (8 * b);
    s.colors[j] = v;
  }
  return s;
}

inline bool SameScreen(const ScreenSnapshot& a, const ScreenSnapshot& b) {
  return a.cols == b.cols && a.rows == b.rows && a.displayType == b.displayType &&
         a.tileMode == b.tileMode && a.words == b.words && a.colors == b.colors;
}

// How the board sends one reply: a stall of stallMs before byte stallAt (none
// when stallMs is 0), and stray bytes sent just before the reply. An adversary
// may also answer late (delayMs before anything), send another reply than the
// line's (reply), cut it after cutAt bytes as a board that restarts does, and
// send more right after it (after: what the restarted board sends).
struct ReplyPlan {
  ReplyPlan() = default;
  ReplyPlan(std::size_t at, std::uint32_t ms, std::vector<std::uint8_t> stray = {})
      : stallAt(at), stallMs(ms), strayBefore(std::move(stray)) {}
  std::size_t stallAt = 0;
  std::uint32_t stallMs = 0;
  std::vector<std::uint8_t> strayBefore;
  std::uint32_t delayMs = 0;
  std::vector<std::uint8_t> reply;
  std::size_t cutAt = 0;
  std::vector<std::uint8_t> after;
};

class TimedLine {
 public:
  using Clock = link::Clock;
  static constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / kBaudRate};

  // The reply the board sends, and how it sends the n-th one (0, 1, ...).
  TimedLine(std::vector<std::uint8_t> reply, std::function<ReplyPlan(unsigned n)> plan)
      : reply_(std::move(reply)), plan_(std::move(plan)) {}

  Clock::time_point now{};
  bool open = false;

  void Advance(std::chrono::nanoseconds d) { now += d; }
  void AdvanceTo(Clock::time_point t) { now = std::max(now, t); }

  // The PC side sent the request's text: the board answers after what it sends now.
  void Request() {
    const ReplyPlan p = plan_(replies_++);
    // What was read or dropped is gone for good: keep the record small.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    Clock::time_point at = std::max(now + std::chrono::milliseconds(1), busyUntil_) +
                           std::chrono::milliseconds(p.delayMs);
    for (std::uint8_t b : p.strayBefore) Schedule(at, b);
    const std::vector<std::uint8_t>& reply = p.reply.empty() ? reply_ : p.reply;
    const std::size_t end = p.cutAt > 0 ? std::min(p.cutAt, reply.size()) : reply.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (p.stallMs > 0 && i == p.stallAt) at += std::chrono::milliseconds(p.stallMs);
      Schedule(at, reply[i]);
    }
    for (std::uint8_t b : p.after) Schedule(at, b);
    busyUntil_ = at;
  }

  // Bytes that have arrived and are neither read nor dropped.
  std::uint32_t Queued() const { return static_cast<std::uint32_t>(ArrivedEnd() - next_); }
  void DropArrived() { next_ = ArrivedEnd(); }
  // The next arrival still to come, or null.
  const Clock::time_point* NextArrival() const {
    return next_ < bytes_.size() ? &bytes_[next_].at : nullptr;
  }
  std::uint32_t Take(std::uint8_t* out, std::uint32_t n, Clock::time_point* last) {
    std::uint32_t k = 0;
    while (k < n && next_ < bytes_.size() && bytes_[next_].at <= now) {
      *last = bytes_[next_].at;
      out[k++] = bytes_[next_++].value;
    }
    return k;
  }
  unsigned replies() const { return replies_; }

 private:
  struct Timed {
    Clock::time_point at;
    std::uint8_t value;
  };
  // Arrivals are in order of time: the end of those that have come by now.
  std::size_t ArrivedEnd() const {
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(next_);
    const auto end = std::upper_bound(from, bytes_.end(), now,
                                      [](Clock::time_point t, const Timed& b) { return t < b.at; });
    return static_cast<std::size_t>(end - bytes_.begin());
  }
  void Schedule(Clock::time_point& at, std::uint8_t b) {
    bytes_.push_back({at, b});
    at += kByteTime;
  }

  std::vector<std::uint8_t> reply_;
  std::function<ReplyPlan(unsigned)> plan_;
  std::vector<Timed> bytes_;  // every byte the board sent, in order of arrival
  std::size_t next_ = 0;      // the first not yet read or dropped
  Clock::time_point busyUntil_{};
  unsigned replies_ = 0;
};

class TimedLineWait : public link::ByteWait {
 public:
  explicit TimedLineWait(TimedLine& line) : line_(line) {}
  link::Clock::time_point Now() override { return line_.now; }
  Result WaitForBytes(const link::Deadline& until) override {
    if (line_.Queued() > 0) return Result::Ready;
    const link::Clock::time_point* next = line_.NextArrival();
    if (next != nullptr && (!until.bounded || *next <= until.at)) {
      line_.AdvanceTo(*next);
      return Result::Ready;
    }
    if (!until.bounded) return Result::Failed;  // nothing will ever come
    line_.AdvanceTo(until.at);
    return Result::TimedOut;
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            link::Clock::time_point* arrival) override {
    *taken = line_.Take(out, n, arrival);
    return true;
  }

 private:
  TimedLine& line_;
};

// The PC's port on the line: what the real ports do, on the virtual clock. A
// closed port loses what arrives, as a real serial port does.
class TimedLinePort : public SerialPort {
 public:
  explicit TimedLinePort(TimedLine& line) : line_(line) {
    line_.open = true;
    line_.DropArrived();
  }
  bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }
  bool GetCommState(Dcb&) override { return true; }
  bool SetCommState(const Dcb&) override { return true; }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    timeouts_ = t;
    return true;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    // Written at the line's speed; the request is whole with its text.
    line_.Advance(TimedLine::kByteTime * n);
    *written = n;
    if (n == 6 && std::memcmp(data, kRequestText, 6) == 0) line_.Request();
    return true;
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    TimedLineWait wait(line_);
    return link::ReadUnderTimeouts(wait, timeouts_, static_cast<std::uint8_t*>(data), n, read);
  }
  bool PurgeComm(std::uint32_t flags) override {
    if (flags & kPurgeRxClear) line_.DropArrived();
    return true;
  }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    if (errors) *errors = 0;
    if (inQueue) *inQueue = line_.Queued();
    return true;
  }
  bool CloseHandle() override {
    line_.DropArrived();
    line_.open = false;
    return true;
  }

 private:
  TimedLine& line_;
  CommTimeouts timeouts_{};
};

class TimedLinePorts : public PortSystem {
 public:
  explicit TimedLinePorts(TimedLine& line) : line_(line) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string&, OpenError*) override {
    return std::make_unique<TimedLinePort>(line_);
  }
  void Sleep(std::uint32_t ms) override { line_.Advance(std::chrono::milliseconds(ms)); }

 private:
  TimedLine& line_;
};

}  // namespace quorlen1::testing
