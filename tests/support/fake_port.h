// An in-memory port for tests and the fuzzer: a scripted reply, an optional
// failure at any step, and a log of every call in order.
//
// The line's input queue is modelled: bytes left from an earlier holder and
// bytes that keep arriving while time passes (each Sleep while the port is open)
// queue up until read or purged; the scripted reply joins the queue once the
// request has begun (the first WriteFile, whether or not it reports success).
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "link/read_rules.h"

namespace quorlen1::testing {

struct FakeScript {
  std::vector<std::uint8_t> reply;  // the bytes the board sends, in order
  // The step whose call reports failure (Open: CreateFile gives null).
  CaptureStep failAt = CaptureStep::Accepted;
  Dcb initialDcb{};
  std::uint32_t writeShortBy = 0;  // the six-byte write sends this many fewer
  bool writesFail = false;         // every WriteFile reports failure (its bytes still go)
  // Waiting at open, as if left by an earlier reply.
  std::vector<std::uint8_t> queuedAtOpen;
  // The first this many Sleeps on an open port each let these bytes arrive
  // (kForever: the line never goes quiet).
  std::uint32_t arrivingSleeps = 0;
  std::vector<std::uint8_t> arriving = {0xEE, 0xEF};
  bool clearCommErrorFails = false;  // failAt == QuietLine makes PurgeComm fail
  std::uint32_t lineErrors = 0;      // reported (once) by the first ClearCommError
  static constexpr std::uint32_t kForever = 0xFFFFFFFFu;
};

struct FakeLog {
  std::vector<std::string> calls;  // "CreateFile:Com3", "SetupComm:2000,128", ...
  std::vector<std::uint8_t> written;
  Dcb appliedDcb{};
  CommTimeouts appliedTimeouts{};
  bool closed = false;
  int opens = 0;
  std::vector<std::uint8_t> purged;  // every byte PurgeComm dropped
};

// The input queue of the one open fake port, shared with its port system.
struct FakeLine {
  bool open = false;
  std::vector<std::uint8_t> queue;
  std::uint32_t sleeps = 0;       // Sleeps while open, for arrivingSleeps
  bool replyQueued = false;
  bool errorsReported = false;
  link::Clock::time_point now{};  // the virtual clock: Sleep and read time-outs move it
};

// The queue as the read rules see it, on the line's virtual clock: what is queued
// is there at once, and nothing more comes while a read waits (bytes arrive only
// on Sleep), so a wait runs the clock to its deadline. A wait with no deadline
// would last for ever: it fails the read instead of hanging the test.
class QueuedBytes : public link::ByteWait {
 public:
  explicit QueuedBytes(FakeLine& line) : line_(line) {}
  link::Clock::time_point Now() override { return line_.now; }
  Result WaitForBytes(const link::Deadline& until) override {
    if (!line_.queue.empty()) return Result::Ready;
    if (!until.bounded) {
      hung = true;
      return Result::Failed;
    }
    line_.now = std::max(line_.now, until.at);
    return Result::TimedOut;
  }
  bool Take(std::uint8_t* out, std::uint32_t n, std::uint32_t* taken,
            link::Clock::time_point* arrival) override {
    *taken = static_cast<std::uint32_t>(std::min<std::size_t>(n, line_.queue.size()));
    if (*taken > 0) std::memcpy(out, line_.queue.data(), *taken);
    line_.queue.erase(line_.queue.begin(), line_.queue.begin() + *taken);
    *arrival = line_.now;
    return true;
  }
  bool hung = false;

 private:
  FakeLine& line_;
};

class FakePort : public SerialPort {
 public:
  FakePort(const FakeScript& script, FakeLog& log, FakeLine& line)
      : script_(script), log_(log), line_(line) {
    line_ = FakeLine{};
    line_.open = true;
    line_.queue = script_.queuedAtOpen;
  }
  bool SetupComm(std::uint32_t in, std::uint32_t out) override {
    log_.calls.push_back("SetupComm:" + std::to_string(in) + "," + std::to_string(out));
    return script_.failAt != CaptureStep::SetupComm;
  }
  bool GetCommState(Dcb& dcb) override {
    log_.calls.push_back("GetCommState");
    if (script_.failAt == CaptureStep::GetCommState) return false;
    dcb = script_.initialDcb;
    return true;
  }
  bool SetCommState(const Dcb& dcb) override {
    log_.calls.push_back("SetCommState");
    log_.appliedDcb = dcb;
    return script_.failAt != CaptureStep::SetCommState;
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    log_.calls.push_back("SetCommTimeouts");
    log_.appliedTimeouts = t;
    return script_.failAt != CaptureStep::SetCommTimeouts;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    log_.calls.push_back("WriteFile:" + std::to_string(n));
    std::uint32_t sent = n;
    if (n == 6) sent = n - std::min(n, script_.writeShortBy);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    log_.written.insert(log_.written.end(), bytes, bytes + sent);
    *written = sent;
    if (!line_.replyQueued) {
      line_.replyQueued = true;
      line_.queue.insert(line_.queue.end(), script_.reply.begin(), script_.reply.end());
    }
    return !script_.writesFail;
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    log_.calls.push_back("ReadFile:" + std::to_string(n));
    QueuedBytes bytes(line_);
    link::ReadUnderTimeouts(bytes, log_.appliedTimeouts, static_cast<std::uint8_t*>(data), n, read);
    const CaptureStep step = reads_ == 0 ? CaptureStep::HeaderRead
                             : reads_ == 1 ? CaptureStep::WordRead
                                           : CaptureStep::ColorRead;
    ++reads_;
    return script_.failAt != step && !bytes.hung;
  }
  bool PurgeComm(std::uint32_t flags) override {
    log_.calls.push_back("PurgeComm:" + std::to_string(flags));
    if (script_.failAt == CaptureStep::QuietLine) return false;
    if (flags & kPurgeRxClear) {
      log_.purged.insert(log_.purged.end(), line_.queue.begin(), line_.queue.end());
      line_.queue.clear();
    }
    return true;
  }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    log_.calls.push_back("ClearCommError");
    if (script_.clearCommErrorFails) return false;
    if (errors) *errors = line_.errorsReported ? 0 : script_.lineErrors;
    line_.errorsReported = true;
    if (inQueue) *inQueue = static_cast<std::uint32_t>(line_.queue.size());
    return true;
  }
  bool CloseHandle() override {
    log_.calls.push_back("CloseHandle");
    log_.closed = true;
    line_.open = false;
    return true;
  }

 private:
  const FakeScript& script_;
  FakeLog& log_;
  FakeLine& line_;
  int reads_ = 0;
};

class FakePortSystem : public PortSystem {
 public:
  FakeScript script;
  FakeLog log;
  FakeLine line;
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    log.calls.push_back("CreateFile:" + name);
    if (script.failAt == CaptureStep::Open) {
      if (error) *error = OpenError{OpenFailure::NotFound, ""};
      return nullptr;
    }
    ++log.opens;
    return std::make_unique<FakePort>(script, log, line);
  }
  void Sleep(std::uint32_t ms) override {
    log.calls.push_back("Sleep:" + std::to_string(ms));
    line.now += std::chrono::milliseconds(ms);
    if (line.open && line.sleeps < script.arrivingSleeps) {
      ++line.sleeps;
      line.queue.insert(line.queue.end(), script.arriving.begin(), script.arriving.end());
    }
  }
};

// Records what the capture does to its window, in the same log as the port.
class RecordingHost : public CaptureHost {
 public:
  explicit RecordingHost(std::vector<std::string>& calls) : calls_(calls) {}
  void SetStatusText(const std::string& text) override {
    status = text;
    calls_.push_back("Status:" + text);
  }
  void RequestRepaint() override { calls_.push_back("Repaint"); }
  void ReportAssertion(const char* file, int line) override {
    calls_.push_back("Assert");
    assertFile = file;
    assertLine = line;
  }
  std::string status;
  std::string assertFile;
  int assertLine = 0;

 private:
  std::vector<std::string>& calls_;
};

// What a snapshot held before a click: a 3 x 2 screen whose every field differs
// from what the tests' replies bring, so each field a click overwrites shows.
inline ScreenSnapshot EarlierSnapshot() {
  ScreenSnapshot s;
  s.cols = 3;
  s.rows = 2;
  s.displayType = 88;
  s.tileMode = 32;
  s.words = {1, 2, 3, 4, 5, 6};
  s.colors.fill(0xA5A5A5A5u);
  return s;
}

// A reply as the board sends it.
inline std::vector<std::uint8_t> MakeReply(std::uint8_t type, std::uint8_t mode, std::uint8_t cols,
                                           std::uint8_t rows, std::uint16_t firstWord = 0x1E41,
                                           std::uint32_t colorSeed = 0x11223344u) {
  std::vector<std::uint8_t> r{type, mode, cols, rows};
  for (unsigned k = 0; k < unsigned{cols} * rows; ++k) {
    const auto w = static_cast<std::uint16_t>(firstWord + k * 7);
    r.push_back(static_cast<std::uint8_t>(w & 0xFF));
    r.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  for (unsigned j = 0; j < 64; ++j) {
    const std::uint32_t e = colorSeed + j * 0x01010101u;
    for (unsigned b = 0; b < 4; ++b) r.push_back(static_cast<std::uint8_t>(e >> (8 * b)));
  }
  return r;
}

}  // namespace quorlen1::testing
