#include "platform/win32/interrupt_win32.h"

#include <algorithm>

namespace quorlen1 {
namespace {

// How long a cancelled call may take to come back before the handler stops
// waiting for it.
constexpr DWORD kCancelGraceMs = 2000;

ConsoleInterrupt* gInstance = nullptr;

BOOL WINAPI OnConsoleCtrl(DWORD event) {
  return gInstance != nullptr ? gInstance->OnConsoleEvent(event) : FALSE;
}

// Marked as in a call before the interruption is looked at, so that the
// handler either sees the call and cancels it or the call sees the mark.
class Bracket {
 public:
  Bracket(ConsoleInterrupt& i, bool on) : i_(i), on_(on) {
    if (on_) i_.EnterBlockingCall();
  }
  ~Bracket() {
    if (on_) i_.LeaveBlockingCall();
  }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  ConsoleInterrupt& i_;
  bool on_;
};

class InterruptiblePort : public SerialPort {
 public:
  InterruptiblePort(std::unique_ptr<SerialPort> inner, const InterruptiblePortSystem& system)
      : inner_(std::move(inner)), system_(system) {}
  bool SetupComm(std::uint32_t in, std::uint32_t out) override {
    return !system_.Ended() && inner_->SetupComm(in, out);
  }
  bool GetCommState(Dcb& dcb) override { return !system_.Ended() && inner_->GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override {
    return !system_.Ended() && inner_->SetCommState(dcb);
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    if (system_.Ended() || !inner_->SetCommTimeouts(t)) return false;
    timeouts_ = t;
    haveTimeouts_ = true;
    return true;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    if (written != nullptr) *written = 0;
    const Bracket call(system_.interrupt(), system_.cancellable());
    return !system_.Ended() && inner_->WriteFile(data, n, written);
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    if (read != nullptr) *read = 0;
    const Bracket call(system_.interrupt(), system_.cancellable());
    if (system_.Ended()) return false;
    if (system_.progress() && !ReturnsAtOnce()) {
      return ReadInPieces(static_cast<std::uint8_t*>(data), n, read);
    }
    // A read whose own total time-out reaches past the deadline ends there.
    const std::uint32_t left = system_.MsLeft();
    bool shortened = false;
    if (left != UINT32_MAX && haveTimeouts_) {
      const bool noTotal =
          timeouts_.ReadTotalTimeoutMultiplier == 0 && timeouts_.ReadTotalTimeoutConstant == 0;
      const std::uint64_t own = std::uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * n +
                                timeouts_.ReadTotalTimeoutConstant;
      if (noTotal || own > left) {
        CommTimeouts until = timeouts_;
        until.ReadTotalTimeoutMultiplier = 0;
        until.ReadTotalTimeoutConstant = left;
        shortened = inner_->SetCommTimeouts(until);
      }
    }
    std::uint32_t got = 0;
    const bool ok = inner_->ReadFile(data, n, &got);
    if (shortened) inner_->SetCommTimeouts(timeouts_);
    if (read != nullptr) *read = got;
    // Short because the deadline or an interruption ended it: the read failed.
    if (got < n && system_.Ended()) return false;
    return ok;
  }
  bool PurgeComm(std::uint32_t flags) override {
    return !system_.Ended() && inner_->PurgeComm(flags);
  }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    return !system_.Ended() && inner_->ClearCommError(errors, inQueue);
  }
  // Closing always goes through: the line is given back after an interruption too.
  bool CloseHandle() override { return inner_->CloseHandle(); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kAll = 0xFFFFFFFF;  // MAXDWORD

  // A read the driver ends at once with what is there: nothing to wait through.
  bool ReturnsAtOnce() const {
    return haveTimeouts_ && timeouts_.ReadIntervalTimeout == kAll &&
           timeouts_.ReadTotalTimeoutMultiplier == 0 && timeouts_.ReadTotalTimeoutConstant == 0;
  }

  static std::uint32_t MsUntil(Clock::time_point end, Clock::time_point now) {
    if (now >= end) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    return ms >= kAll ? kAll - 1 : static_cast<std::uint32_t>(ms);
  }

  // The read as the driver would do it under timeouts_ (all zero before any
  // are set: wait until n bytes came), one piece at a time. Each piece waits
  // for one byte under a plain total time-out, which ends the moment it comes,
  // then takes what else is there with a read that returns at once. (The
  // driver's own "first byte ends it" time-outs are no use here: Wine's waits
  // out the constant even when bytes were there before the call.)
  bool ReadInPieces(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) {
    const CommTimeouts own = haveTimeouts_ ? timeouts_ : CommTimeouts{0, 0, 0, 0, 0};
    // Interval and multiplier MAXDWORD: up to the constant for the first byte,
    // then what is there.
    const bool firstByteOnly = own.ReadIntervalTimeout == kAll &&
                               own.ReadTotalTimeoutMultiplier == kAll &&
                               own.ReadTotalTimeoutConstant > 0 &&
                               own.ReadTotalTimeoutConstant < kAll;
    const Clock::time_point start = Clock::now();
    const bool hasTotal =
        firstByteOnly || own.ReadTotalTimeoutMultiplier != 0 || own.ReadTotalTimeoutConstant != 0;
    const std::uint64_t totalMs =
        firstByteOnly ? own.ReadTotalTimeoutConstant
                      : std::uint64_t{own.ReadTotalTimeoutMultiplier} * n +
                            own.ReadTotalTimeoutConstant;
    const Clock::time_point totalEnd = start + std::chrono::milliseconds(totalMs);
    const std::uint32_t intervalMs =
        firstByteOnly || own.ReadIntervalTimeout == kAll ? 0 : own.ReadIntervalTimeout;
    Clock::time_point lastByte = start;
    std::uint32_t got = 0;
    // The read time-outs the port has now: kAll for "return at once", 0 for
    // its own (not yet changed), else the constant of a one-byte wait.
    std::uint32_t pieceSet = 0;
    auto use = [&](std::uint32_t constant) {
      if (constant == pieceSet) return true;
      CommTimeouts piece = own;
      piece.ReadIntervalTimeout = constant == kAll ? kAll : 0;
      piece.ReadTotalTimeoutMultiplier = 0;
      piece.ReadTotalTimeoutConstant = constant == kAll ? 0 : constant;
      if (!inner_->SetCommTimeouts(piece)) return false;
      pieceSet = constant;
      return true;
    };
    bool ok = true;
    while (got < n && !system_.Ended()) {
      const Clock::time_point now = Clock::now();
      std::uint32_t wait = InterruptiblePortSystem::kReadPieceMs;
      if (hasTotal) wait = std::min(wait, MsUntil(totalEnd, now));
      if (intervalMs != 0 && got > 0) {
        wait = std::min(wait, MsUntil(lastByte + std::chrono::milliseconds(intervalMs), now));
      }
      wait = std::min(wait, system_.MsLeft());
      if (wait == 0) break;
      std::uint32_t k = 0;
      if (!use(wait)) {
        ok = false;
        break;
      }
      ok = inner_->ReadFile(data + got, 1, &k);
      if (ok && k > 0 && got + k < n) {
        std::uint32_t more = 0;
        if (!use(kAll)) {
          ok = false;
        } else {
          ok = inner_->ReadFile(data + got + k, n - got - k, &more);
          k += more;
        }
      }
      if (k > 0) {
        got += k;
        lastByte = Clock::now();
      }
      if (!ok) break;
      const std::uint32_t left =
          hasTotal ? std::min(MsUntil(totalEnd, Clock::now()), system_.MsLeft()) : system_.MsLeft();
      system_.progress()(got, n, left);
      if (firstByteOnly && got > 0) break;
    }
    if (pieceSet != 0 && !inner_->SetCommTimeouts(own)) ok = false;
    if (read != nullptr) *read = got;
    if (got < n && system_.Ended()) return false;
    return ok;
  }

  std::unique_ptr<SerialPort> inner_;
  const InterruptiblePortSystem& system_;
  CommTimeouts timeouts_;
  bool haveTimeouts_ = false;
};

}  // namespace

ConsoleInterrupt& ConsoleInterrupt::Install() {
  static ConsoleInterrupt* instance = [] {
    auto* created = new ConsoleInterrupt;  // lives as long as the process
    gInstance = created;
    ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    return created;
  }();
  return *instance;
}

ConsoleInterrupt::ConsoleInterrupt() : wake_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread_,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
}

ConsoleInterrupt::~ConsoleInterrupt() {
  if (wake_ != nullptr) ::CloseHandle(wake_);
  if (thread_ != nullptr) ::CloseHandle(thread_);
}

bool ConsoleInterrupt::Wait(std::uint32_t ms) {
  if (interrupted()) return false;
  if (wake_ == nullptr) {
    ::Sleep(ms);
  } else {
    ::WaitForSingleObject(wake_, ms);
  }
  return !interrupted();
}

void ConsoleInterrupt::EnterBlockingCall() {
  calls_.fetch_add(1);
  inCall_.store(true);
}

void ConsoleInterrupt::LeaveBlockingCall() { inCall_.store(false); }

void ConsoleInterrupt::NotePartialFile(const std::wstring& path) {
  const std::lock_guard<std::mutex> hold(filesLock_);
  if (path.empty()) {
    partialFiles_.clear();
  } else {
    partialFiles_.push_back(path);
  }
}

BOOL ConsoleInterrupt::OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // Closing, log-off, shut-down: the system ends the process once this
    // returns, so what must not be left behind goes now.
    interrupted_.store(true);
    EndProcess();
  }
  interrupted_.store(true);
  if (wake_ != nullptr) ::SetEvent(wake_);
  if (!inCall_.load()) return TRUE;  // the capture's thread sees the mark itself
  const unsigned long long call = calls_.load();
  if (thread_ == nullptr || !::CancelSynchronousIo(thread_)) EndProcess();
  // Until the cancelled call has come back (the thread may be in its next one).
  for (DWORD waited = 0; inCall_.load() && calls_.load() == call; waited += 10) {
    if (waited >= kCancelGraceMs) EndProcess();
    ::Sleep(10);
  }
  return TRUE;
}

void ConsoleInterrupt::EndProcess() {
  {
    const std::lock_guard<std::mutex> hold(filesLock_);
    for (const std::wstring& file : partialFiles_) ::DeleteFileW(file.c_str());
    partialFiles_.clear();
  }
  // Not ExitProcess: the capture's thread may hold the runtime's locks.
  ::TerminateProcess(::GetCurrentProcess(), kInterruptedExit);
  ::ExitProcess(kInterruptedExit);
}

InterruptiblePortSystem::InterruptiblePortSystem(PortSystem& inner, ConsoleInterrupt& interrupt,
                                                 std::uint32_t deadlineMs, bool cancellable,
                                                 PortReadProgress progress)
    : inner_(inner),
      interrupt_(interrupt),
      hasDeadline_(deadlineMs > 0),
      cancellable_(cancellable),
      progress_(std::move(progress)),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs)) {}

std::uint32_t InterruptiblePortSystem::MsLeft() const {
  if (!hasDeadline_) return UINT32_MAX;
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline_) return 0;
  // Rounded up, to the clock's last tick: a read cut to this many milliseconds
  // never ends before the deadline.
  return static_cast<std::uint32_t>(
      std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count());
}

void InterruptiblePortSystem::Sleep(std::uint32_t ms) {
  interrupt_.Wait(std::min(ms, MsLeft()));
}

std::unique_ptr<SerialPort> InterruptiblePortSystem::CreateFile(const std::string& name,
                                                                OpenError* error) {
  if (error != nullptr) *error = OpenError{};
  std::unique_ptr<SerialPort> port;
  {
    const Bracket call(interrupt_, cancellable_);
    if (!Ended()) port = inner_.CreateFile(name, error);
  }
  if (!port) {
    if (error != nullptr && error->failure == OpenFailure::None) error->failure = OpenFailure::Other;
    return nullptr;
  }
  return std::make_unique<InterruptiblePort>(std::move(port), *this);
}

}  // namespace quorlen1
