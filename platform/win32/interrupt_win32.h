// Ctrl+C, Ctrl+Break and the console closing end a capture at once. The
// console's handler runs on a thread of its own: it marks the interruption,
// wakes every wait, and cancels the blocking port call the capture's thread is
// in (CancelSynchronousIo). Where the cancel cannot reach that call (Wine's
// serial driver keeps such a read blocked) or the call has not returned soon
// after it, the handler removes the partial output files itself and ends the
// process with kInterruptedExit; the system then closes the port.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/port.h"
#include "platform/win32/win32_api.h"

namespace quorlen1 {

// As a shell reports a command ended by SIGINT.
constexpr int kInterruptedExit = 130;

class ConsoleInterrupt {
 public:
  // The one instance, its handler installed on first use; the thread that
  // first asks is the capture's thread, whose blocking calls get cancelled.
  static ConsoleInterrupt& Install();
  // One without the console's handler (tests raise events through
  // OnConsoleEvent); the constructing thread is the capture's thread.
  ConsoleInterrupt();
  ~ConsoleInterrupt();

  bool interrupted() const { return interrupted_.load(); }
  // Waits ms, or less when interrupted: false then.
  bool Wait(std::uint32_t ms);

  // Around a blocking call of the capture's thread that only a cancel ends.
  void EnterBlockingCall();
  void LeaveBlockingCall();

  // A file the process must not leave behind if it has to end from the
  // handler (a temporary file before it is renamed into place, a name claimed
  // for it): each call adds one; empty forgets them all.
  void NotePartialFile(const std::wstring& path);

  // What the console's handler does for event (CTRL_C_EVENT, ...). Public so
  // that a test can raise an interruption without a console.
  BOOL OnConsoleEvent(DWORD event);

  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

 private:
  [[noreturn]] void EndProcess();

  HANDLE thread_ = nullptr;  // the capture's thread, a real handle
  HANDLE wake_ = nullptr;    // manual-reset event, set once interrupted
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> inCall_{false};
  std::atomic<unsigned long long> calls_{0};  // blocking calls entered so far
  std::mutex filesLock_;
  std::vector<std::wstring> partialFiles_;
};

// A read's bytes so far, its length, and the milliseconds before it gives up
// (UINT32_MAX: it waits for as long as it takes).
using PortReadProgress =
    std::function<void(std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft)>;

// Passes every call to another port system, failing each one at once after an
// interruption or once a deadline has passed; the blocking ones (open, read,
// write) are bracketed so the handler knows to cancel them, and Sleep waits on
// the interruption. A read that could outlast the deadline is given time-outs
// that end it there (and its own back afterwards), since a read the driver
// keeps blocked cannot be cut short from outside.
//
// With progress set, a read is made of pieces that wait at most kReadPieceMs
// and end as soon as bytes are there, while the read's own time-outs (total,
// interval from the first byte, first byte ends it) are kept here by the
// steady clock; progress is told after every piece, so whenever bytes arrive
// and at least every kReadPieceMs. An interruption or the deadline then ends
// the read within one piece even where the driver cannot cancel it.
class InterruptiblePortSystem : public PortSystem {
 public:
  static constexpr std::uint32_t kReadPieceMs = 250;

  // deadlineMs 0: none. cancellable: inner's calls block in the system and only
  // a cancel ends them; false for a system whose waits the interruption wakes
  // by itself (the in-process board waits on ConsoleInterrupt::Wait).
  InterruptiblePortSystem(PortSystem& inner, ConsoleInterrupt& interrupt,
                          std::uint32_t deadlineMs = 0, bool cancellable = true,
                          PortReadProgress progress = nullptr);
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;

  // Milliseconds to the deadline (0 once passed); UINT32_MAX when there is none.
  std::uint32_t MsLeft() const;
  bool Ended() const { return interrupt_.interrupted() || MsLeft() == 0; }
  ConsoleInterrupt& interrupt() const { return interrupt_; }
  bool cancellable() const { return cancellable_; }
  const PortReadProgress& progress() const { return progress_; }

 private:
  PortSystem& inner_;
  ConsoleInterrupt& interrupt_;
  bool hasDeadline_;
  bool cancellable_;
  PortReadProgress progress_;
  // The clock the command times the whole capture by. Not the tick count: it
  // moves in steps of 10-16 ms and under Wine lags by up to tens of ms on a busy
  // machine, so a deadline taken from it passed before the command's own and a
  // capture cut by --timeout was reported as a failed read.
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quorlen1
