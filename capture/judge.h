// Judging a capture, for every front end but the dialog: the reply has no
// framing, so a screen read out of step (the tail of an earlier reply, a stray
// byte before this one, noise) can look whole to the exchange. A reply stands
// only when it is one a board sends and nothing follows it; every failure has a
// reason a user can act on; and a capture that went wrong makes the next drain
// of the same line wait longer.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "capture/port.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// What the line held after a whole reply, looked at once the colour block was in.
enum class AfterReply : std::uint8_t {
  NotChecked,  // no whole reply, or the check was not asked for
  Quiet,       // nothing came for one interval time-out
  Bytes,       // bytes followed the colour block
  Unknown,     // the check could not be made (interrupted, --timeout, the port failed)
};

// What the reads of one capture delivered: every byte in order (the raw reply as
// it came, then whatever followed it and could be read at once), which block the
// current read is for, and what followed the reply.
class ReadLog {
 public:
  const std::vector<std::uint8_t>& received() const { return received_; }
  AfterReply afterReply() const { return afterReply_; }
  // The bytes that followed the colour block, as many as were queued when looked at.
  std::uint32_t bytesAfterReply() const { return bytesAfterReply_; }
  void NoteAfterReply(AfterReply seen, std::uint32_t bytes) {
    afterReply_ = seen;
    bytesAfterReply_ = bytes;
  }
  int reads() const { return reads_; }
  // What the current (or last) read delivered.
  std::uint32_t lastReadBytes() const { return lastRead_; }
  // "header", "word block", "colour block" for the first, second and third read.
  const char* BlockName() const;
  void StartRead() {
    ++reads_;
    lastRead_ = 0;
    readStarted_ = std::chrono::steady_clock::now();
  }
  // When the current (or last) read began.
  std::chrono::steady_clock::time_point ReadStarted() const { return readStarted_; }
  void Add(const std::uint8_t* data, std::uint32_t n) {
    received_.insert(received_.end(), data, data + n);
    lastRead_ += n;
  }
  // Bytes that came before the request and were dropped by the drain: no request
  // of this capture asked for them. The first kMostDrainedKept are kept, as the
  // evidence a misframed earlier reply leaves.
  std::uint32_t drained() const { return drained_; }
  const std::vector<std::uint8_t>& drainedBytes() const { return drainedBytes_; }
  void NoteDrained(const std::uint8_t* data, std::uint32_t n, std::uint32_t count) {
    drained_ += count;
    const std::size_t room = kMostDrainedKept - std::min(kMostDrainedKept, drainedBytes_.size());
    drainedBytes_.insert(drainedBytes_.end(), data, data + std::min<std::size_t>(n, room));
  }
  // The longest quiet the drain saw end in more bytes (a board that paused and
  // went on), in ms; 0 when it saw none.
  std::uint32_t stallSeenMs() const { return stallSeenMs_; }
  void NoteStall(std::uint32_t ms) { stallSeenMs_ = std::max(stallSeenMs_, ms); }
  // The quiet the drain before this capture's request asked for, in ms.
  std::uint32_t drainQuietMs() const { return drainQuietMs_; }
  void NoteDrainQuiet(std::uint32_t ms) { drainQuietMs_ = ms; }
  // The header announced a screen the judge refuses, and the word block was not
  // waited for past the time a line at full speed takes for it.
  bool headerCutShort() const { return headerCutShort_; }
  void NoteHeaderCutShort() { headerCutShort_ = true; }
  // The identity the port gave for its line (see SerialPort::LineIdentity).
  const std::string& lineKey() const { return lineKey_; }
  void NoteLineKey(std::string key) { lineKey_ = std::move(key); }

  // Enough for the rest of the biggest reply there is.
  static constexpr std::size_t kMostDrainedKept = 4 + 2 * 255 * 255 + 256 + 4;

 private:
  int reads_ = 0;
  std::uint32_t lastRead_ = 0;
  AfterReply afterReply_ = AfterReply::NotChecked;
  std::uint32_t bytesAfterReply_ = 0;
  std::uint32_t drained_ = 0;
  std::uint32_t stallSeenMs_ = 0;
  std::uint32_t drainQuietMs_ = 0;
  bool headerCutShort_ = false;
  std::string lineKey_;
  std::chrono::steady_clock::time_point readStarted_{};
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> drainedBytes_;
};

// Passes every call through to another port system and notes every read in log.
// With checkAfterReply, closing a port whose last read was a whole colour block
// first waits one interval time-out (through inner's Sleep, so an interruption
// or --timeout ends it) and notes in log whether anything followed; what is
// queued then is read into the log too. With quietMs above one interval
// time-out, the drain before the request first waits until the line has been
// quiet that long without a break (bounded: a line that never goes quiet is left
// to the exchange's own drain to refuse).
//
// A quiet look is noted on the port (NoteQuiet); when the port knows the line
// has been quiet for one interval time-out up to the drain (a network line
// watched for a hang-up as it opened), the drain's first round need not wait:
// its wait is skipped, and the exchange's own count of queued bytes still
// decides.
class LoggingPortSystem : public PortSystem {
 public:
  LoggingPortSystem(PortSystem& inner, ReadLog& log, bool checkAfterReply,
                    std::uint32_t quietMs = kQuietWaitMs)
      : inner_(inner), log_(log), checkAfterReply_(checkAfterReply), quietMs_(quietMs) {}
  // Called once the colour block is whole, just before the look after it.
  void OnReplyWhole(std::function<void()> call) { replyWhole_ = std::move(call); }
  // Called as a port opens, with its line's identity (SerialPort::LineIdentity):
  // what it returns is the quiet this port's drain waits for, in place of quietMs.
  void OnOpen(std::function<std::uint32_t(const std::string& identity)> call) {
    opened_ = std::move(call);
  }
  // A header the judge refuses whatever follows it (no board sends it, and
  // anyKind is not set): its word block is waited for only as long as a line at
  // full speed takes for it and a second more, so a line that trickles cannot
  // hold the capture for the word block's whole time-out (10 ms a byte).
  void CutRefusedHeaders(bool anyKind) {
    cutRefused_ = true;
    anyKind_ = anyKind;
  }
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override;
  void Sleep(std::uint32_t ms) override {
    if (skipSleep_) {
      skipSleep_ = false;
      return;
    }
    inner_.Sleep(ms);
  }

 private:
  PortSystem& inner_;
  ReadLog& log_;
  bool checkAfterReply_;
  std::uint32_t quietMs_;
  bool skipSleep_ = false;  // the drain's next wait: the port knew the line quiet
  bool cutRefused_ = false;
  bool anyKind_ = false;
  std::function<void()> replyWhole_;
  std::function<std::uint32_t(const std::string&)> opened_;
};

// Holds one line open across the captures of a watch or a live view, so that no
// other program takes it between them and a frame that found it quiet is the
// next one's drain. The exchange opens and closes the port of every capture as
// it always does: the first open is the real one, the exchange's closes keep
// the line, and Release() (or the end of the holder) closes it, giving it back
// as a close would have. A name other than the held one releases it first.
//
// With probeName, each open first tries the name itself: a line held as ours
// refuses it as busy, and the held port is lent; a name that now leads to
// another line (a link pointed elsewhere) opens, and that line is held instead;
// a name that leads nowhere releases the held line and fails as a single
// capture would. (A network name is not probed: a connection names its server.)
class HeldLine : public PortSystem {
 public:
  HeldLine(PortSystem& inner, bool probeName) : inner_(inner), probeName_(probeName) {}
  ~HeldLine() override { Release(); }
  HeldLine(const HeldLine&) = delete;
  HeldLine& operator=(const HeldLine&) = delete;
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override;
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  void Release();
  bool Holds() const { return port_ != nullptr; }

 private:
  PortSystem& inner_;
  bool probeName_;
  std::unique_ptr<SerialPort> port_;
  std::string name_;
};

// The text with every control character shown escaped (\n, \t, \x1B ...), so a
// name from the user cannot move the cursor or hide part of a message.
std::string Printable(const std::string& text);

// A line a user can act on, for a capture that did not end Accepted. accessHint
// follows "permission denied" when not empty.
std::string FailureReason(const CaptureOutcome& outcome, const std::string& port,
                          const std::string& accessHint = "");

// Why a reply the exchange took whole is refused, empty when it stands. It stands
// when all of these hold, and the first that does not is named:
//  - nothing followed the colour block for one interval time-out (log.afterReply());
//  - its display type is one a board sends (86 VGA, 88 XGA);
//  - its tile mode is one a board sends (16, 32);
//  - its tiles, at least one column and one row, fit the display's picture in
//    whole tiles (VGA 640x480 and XGA 1024x768, tiles 16 px wide and 16 or 32 high).
// anyKind takes a header of any kind (a board of another kind); the reply must
// still end where its header says, since bytes after it mean it was misframed.
std::string RejectionReason(const ScreenSnapshot& snap, const ReadLog& log, bool anyKind = false);

// Why a header is none a board sends (display type, tile mode, whole tiles that
// fit the display's picture); empty when it is one.
std::string HeaderRefusal(const ScreenSnapshot& snap);

// The quiet the next drain of the same line needs after a capture, in ms:
//  - one interval time-out after a capture that stood;
//  - after one that ended short (a board stalled partway and may resume) or was
//    refused (misframed): as long as the whole reply its header announced takes
//    on the line, and at least kLongQuietMinMs, so that the rest of a stalled
//    reply arrives during that drain and is dropped, never read as a header;
//  - after one that read nothing (no reply, the port did not open): what the
//    capture before asked (previousMs), since that is still owed.
constexpr std::uint32_t kLongQuietMinMs = 500;
std::uint32_t QuietAfter(const CaptureOutcome& outcome, const ScreenSnapshot& snap, bool refused,
                         std::uint32_t previousMs = kQuietWaitMs);

// Line time of n bytes at 115200 baud, 10 bits a byte, in whole ms (rounded up).
constexpr std::uint32_t LineTimeMs(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes * 10u * 1000u + kBaudRate - 1) / kBaudRate);
}

struct JudgeOptions {
  bool acceptAny = false;  // any header (a board of another kind); nothing may follow it still
  std::uint32_t quietMs = kQuietWaitMs;  // the drain's quiet before the request (QuietAfter)
  // Words after "permission denied" for a port; may be empty.
  std::function<std::string(const std::string& port)> accessHint;
  // Debug builds: a consistency check of the exchange failed at file:line.
  std::function<void(const char* file, int line)> reportAssertion;
  // Called once a reply is whole, before the look after it: snap is final, and
  // status is the line the exchange composed. A front end may start its work on
  // the screen here, to run while the look waits (on a thread of its own: the
  // look waits on return); nothing of it may reach a user before the judgement
  // says the reply stands.
  std::function<void(const ScreenSnapshot& snap, const std::string& status)> replyWhole;
  // Called when the screen given to replyWhole will not stand as it is and the
  // snapshot is about to be read again (a second capture must agree with it):
  // the work on it stops and is dropped before this returns.
  std::function<void()> replyDropped;
};

// One capture, judged.
struct JudgedCapture {
  CaptureOutcome outcome;
  std::string rejection;  // why a reply the exchange took whole is refused; empty: it stands
  std::string reason;     // after "Error": why (empty when accepted)
  std::uint32_t nextQuietMs = kQuietWaitMs;  // for the next capture of the same line
  // A LineJudge's: the exchanges this judgement took (a second witness is one
  // more), and whether a second capture had to agree before the screen stood.
  unsigned captures = 1;
  bool witnessed = false;
  // A LineJudge's: what the drain before this capture found proves that the
  // last screen that stood on this line (through the same judge) was
  // misframed; a front end that showed it withdraws it. retraction says why.
  bool retracted = false;
  std::string retraction;
  // A session's: the bound on the whole capture passed before it stood; the
  // front end says so in its own words, in place of reason.
  bool timedOut = false;
  // A session's, when timedOut: what the capture was doing when the bound
  // passed, as a phrase after "cut short ... " ("while it drained the line
  // before the request: ..."); and whether it was still waiting out a quiet
  // the line owed after an earlier capture went wrong.
  std::string cutWhile;
  bool cutInOwedDrain = false;
  // The line was a board just started (a demo screen): nothing was owed on it.
  bool freshLine = false;

  bool ok() const { return outcome.accepted() && rejection.empty() && !timedOut; }
  // The exchange composed a status line, and the reply was refused.
  bool refused() const { return outcome.accepted() && !rejection.empty(); }
  // The status line exactly as the exchange composed it ("Error" on a failure).
  const std::string& status() const { return outcome.status; }
  // What stderr (or a status bar) shows first: the status line, and for a
  // refused reply a second line "Error"; the reason follows them.
  std::string StatusLines() const {
    return refused() ? outcome.status + "\n" + kErrorStatus : outcome.status;
  }
};

// Runs the one exchange (RunCapture) over ports for port into snap, with log
// keeping every byte read, and judges it.
JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                              ReadLog& log, const JudgeOptions& options);
// The same, with opened called as the port opens (LoggingPortSystem::OnOpen):
// it gives the drain's quiet from what is known of the line.
JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot& snap,
                              ReadLog& log, const JudgeOptions& options,
                              const std::function<std::uint32_t(const std::string&)>& opened);

}  // namespace quorlen1
