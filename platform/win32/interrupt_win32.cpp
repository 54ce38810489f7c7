#include "platform/win32/interrupt_win32.h"

#include <algorithm>

#include "platform/win32/serial_byte_wait_win32.h"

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
      : inner_(std::move(inner)),
        system_(system),
        readsHere_(system.kind() == InterruptiblePortSystem::Inner::SerialDriver) {}
  bool SetupComm(std::uint32_t in, std::uint32_t out) override {
    return !system_.Ended() && inner_->SetupComm(in, out);
  }
  bool GetCommState(Dcb& dcb) override { return !system_.Ended() && inner_->GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override {
    if (system_.Ended() || !inner_->SetCommState(dcb)) return false;
    held_.abortOnError = dcb.fAbortOnError != 0;
    return true;
  }
  bool SetCommTimeouts(const CommTimeouts& t) override {
    if (system_.Ended() || !inner_->SetCommTimeouts(readsHere_ ? AtOnce(t) : t)) return false;
    timeouts_ = t;
    haveTimeouts_ = true;
    return true;
  }
  bool WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) override {
    if (written != nullptr) *written = 0;
    const Bracket call(system_.interrupt(), readsHere_);
    return !system_.Ended() && !held_.Halted() && inner_->WriteFile(data, n, written);
  }
  bool ReadFile(void* data, std::uint32_t n, std::uint32_t* read) override {
    if (read != nullptr) *read = 0;
    if (system_.Ended()) return false;
    std::uint32_t got = 0;
    const bool ok = readsHere_ ? ReadUnderRules(static_cast<std::uint8_t*>(data), n, &got)
                               : ReadBeforeDeadline(data, n, &got);
    if (read != nullptr) *read = got;
    // Short because the deadline or an interruption ended it: the read failed.
    if (got < n && system_.Ended()) return false;
    return ok;
  }
  bool PurgeComm(std::uint32_t flags) override {
    return !system_.Ended() && inner_->PurgeComm(flags);
  }
  bool ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) override {
    if (system_.Ended()) return false;
    std::uint32_t found = 0;
    if (!inner_->ClearCommError(&found, inQueue)) return false;
    // With those the reads' waits took from the driver.
    if (errors != nullptr) *errors = found | held_.bits;
    held_.bits = 0;
    return true;
  }
  // Closing always goes through: the line is given back after an interruption too.
  bool CloseHandle() override { return inner_->CloseHandle(); }
  // What the port knows of a quiet line (a network line: its watch for a
  // hang-up) spares the drain a wait for what was just seen.
  void NoteQuiet(std::uint32_t ms) override {
    if (!system_.Ended()) inner_->NoteQuiet(ms);
  }
  bool KnownQuietFor(std::uint32_t ms) override {
    return !system_.Ended() && inner_->KnownQuietFor(ms);
  }

 private:
  static constexpr std::uint32_t kAll = 0xFFFFFFFF;  // MAXDWORD

  // What the driver is given in place of t: reads that return at once with what
  // is queued; the write time-outs as asked.
  static CommTimeouts AtOnce(CommTimeouts t) {
    t.ReadIntervalTimeout = kAll;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    return t;
  }

  // The read under timeouts_ (all zero before any are set: wait until n bytes
  // came), kept here.
  bool ReadUnderRules(std::uint8_t* data, std::uint32_t n, std::uint32_t* got) {
    if (held_.Halted()) return false;
    if (!haveTimeouts_) {
      if (!inner_->SetCommTimeouts(AtOnce(CommTimeouts{}))) return false;
      haveTimeouts_ = true;  // timeouts_ stays all zero
    }
    SerialByteWait bytes(*inner_, system_.interrupt(), system_.deadline(), held_,
                         AtOnce(timeouts_));
    ReadProgress told;
    if (system_.progress()) {
      // The read gives up at the deadline too.
      told = [this](std::uint32_t have, std::uint32_t asked, std::uint32_t msLeft) {
        system_.progress()(have, asked, std::min(msLeft, system_.MsLeft()));
      };
    }
    return link::ReadUnderTimeouts(bytes, timeouts_, data, n, got, told);
  }

  // A read whose own total time-out reaches past the deadline ends there.
  bool ReadBeforeDeadline(void* data, std::uint32_t n, std::uint32_t* got) {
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
    const bool ok = inner_->ReadFile(data, n, got);
    if (shortened) inner_->SetCommTimeouts(timeouts_);
    return ok;
  }

  std::unique_ptr<SerialPort> inner_;
  const InterruptiblePortSystem& system_;
  const bool readsHere_;
  CommTimeouts timeouts_;
  bool haveTimeouts_ = false;
  HeldLineErrors held_;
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
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), thread_.out(),
                    0, FALSE, DUPLICATE_SAME_ACCESS);
}

ConsoleInterrupt::~ConsoleInterrupt() = default;

bool ConsoleInterrupt::Wait(std::uint32_t ms) {
  if (interrupted()) return false;
  if (!wake_) {
    ::Sleep(ms);
  } else {
    ::WaitForSingleObject(wake_.get(), ms);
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
  if (wake_) ::SetEvent(wake_.get());
  if (inWait_.load()) {
    // Ends within its slice if the cancel cannot reach it; the thread then sees the mark.
    if (thread_) ::CancelSynchronousIo(thread_.get());
    return TRUE;
  }
  if (!inCall_.load()) return TRUE;  // the capture's thread sees the mark itself
  const unsigned long long call = calls_.load();
  if (!thread_ || !::CancelSynchronousIo(thread_.get())) EndProcess();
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
                                                 std::uint32_t deadlineMs, Inner kind,
                                                 PortReadProgress progress)
    : inner_(inner),
      interrupt_(interrupt),
      hasDeadline_(deadlineMs > 0),
      kind_(kind),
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
    const Bracket call(interrupt_, kind_ == Inner::SerialDriver);
    if (!Ended()) port = inner_.CreateFile(name, error);
  }
  if (!port) {
    if (error != nullptr && error->failure == OpenFailure::None) error->failure = OpenFailure::Other;
    return nullptr;
  }
  return std::make_unique<InterruptiblePort>(std::move(port), *this);
}

}  // namespace quorlen1
