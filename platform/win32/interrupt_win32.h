// Ctrl+C, Ctrl+Break and the console closing end a capture at once. The
// console's handler runs on a thread of its own: it marks the interruption,
// wakes every wait, and cancels the blocking call the capture's thread is in
// (CancelSynchronousIo: an open, a write). Where the cancel cannot reach that
// call or the call has not returned soon after it, the handler removes the
// partial output files itself and ends the process with kInterruptedExit; the
// system then closes the port. A serial read waits in the system for a short
// slice at most, which the handler cancels where it can (serial_byte_wait_win32.h).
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
#include "link/read_rules.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_handles.h"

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
  // Around a wait of the capture's thread in the system that ends by itself
  // soon (a serial read for the next byte, cut to a slice): the handler cancels
  // it to end it at once, and where the cancel cannot reach it, leaves it to end.
  void EnterShortWait() { inWait_.store(true); }
  void LeaveShortWait() { inWait_.store(false); }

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

  win32::UniqueKernelHandle thread_;  // the capture's thread, a real handle
  win32::UniqueKernelHandle wake_;    // manual-reset event, set once interrupted
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> inCall_{false};
  std::atomic<bool> inWait_{false};
  std::atomic<unsigned long long> calls_{0};  // blocking calls entered so far
  std::mutex filesLock_;
  std::vector<std::wstring> partialFiles_;
};

// A read's bytes so far, its length, and the milliseconds before it gives up
// (UINT32_MAX: it waits for as long as it takes).
using PortReadProgress =
    std::function<void(std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft)>;

// Passes every call to another port system, failing each one at once after an
// interruption or once a deadline has passed; Sleep waits on the interruption.
//
// Over the serial driver (Inner::SerialDriver) the driver's opens and writes
// block in the system, so they are bracketed for the handler to cancel; its
// reads are made here, under the read rules (link::ReadUnderTimeouts) over a
// SerialByteWait, with the port set to reads that return at once. The read's
// time-outs are then kept by the steady clock from the bytes' arrival, the
// interruption and the deadline end a read within a few milliseconds, and
// progress is told whenever bytes arrive and at least every 250 ms.
//
// Over ports that keep the read rules themselves and whose waits the
// interruption wakes (Inner::OwnWaits: the in-process board, network lines),
// calls pass through; a read that could outlast the deadline is given
// time-outs that end it there (and its own back afterwards).
class InterruptiblePortSystem : public PortSystem {
 public:
  enum class Inner : std::uint8_t { SerialDriver, OwnWaits };

  // deadlineMs 0: none. progress: heard by the serial driver's reads only.
  InterruptiblePortSystem(PortSystem& inner, ConsoleInterrupt& interrupt,
                          std::uint32_t deadlineMs, Inner kind,
                          PortReadProgress progress = nullptr);
  std::unique_ptr<SerialPort> CreateFile(const std::string& name,
                                         OpenError* error = nullptr) override;
  void Sleep(std::uint32_t ms) override;

  // Milliseconds to the deadline (0 once passed); UINT32_MAX when there is none.
  std::uint32_t MsLeft() const;
  bool Ended() const { return interrupt_.interrupted() || MsLeft() == 0; }
  ConsoleInterrupt& interrupt() const { return interrupt_; }
  Inner kind() const { return kind_; }
  const PortReadProgress& progress() const { return progress_; }
  link::Deadline deadline() const { return {hasDeadline_, deadline_}; }

 private:
  PortSystem& inner_;
  ConsoleInterrupt& interrupt_;
  bool hasDeadline_;
  Inner kind_;
  PortReadProgress progress_;
  // The clock the command times the whole capture by. Not the tick count: it
  // moves in steps of 10-16 ms and under Wine lags by up to tens of ms on a busy
  // machine, so a deadline taken from it passed before the command's own and a
  // capture cut by --timeout was reported as a failed read.
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quorlen1
