// One session on a line, for every front end but the dialog: a line opened by
// its name (any row of the line kinds), judged captures on it (LineJudge), the
// line held from one capture to the next when asked, the bound on the whole
// capture and the one place that decides it ran out, and a cancellation that
// gives a held line back. A front end keeps only its own input and output: the
// port system its platform makes, what it shows of a judgement.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/judge.h"
#include "capture/line_judge.h"
#include "capture/line_memory.h"
#include "link/read_rules.h"
#include "session/line_kinds.h"
#include "session/line_share.h"

namespace quorlen1 {

struct SessionCapture {
  // The bound on the whole judgement, a second witness included, in ms; 0: only
  // the line's own time-outs. A judgement that did not stand once it has passed
  // timed out (JudgedCapture::timedOut).
  std::uint32_t timeoutMs = 0;
  // Keep the line open after a capture that stood, for the next one (a watch, a
  // live view). A held line has no bound of its own, so it is held only without
  // timeoutMs; a capture that does not hold gives a held line back first.
  bool hold = false;
  // Told of every read of the reply as it goes, from the capturing thread.
  ReadProgress progress;
  // Whether the capture was cancelled (an interruption, a stop): a held line is
  // then given back, as after a capture that did not stand.
  std::function<bool()> cancelled;
  // How long a line another program holds is waited for, in ms: while the open
  // fails busy it is tried again, after pauses that grow from kBusyFirstPauseMs
  // to kBusyLongestPauseMs, until it opens or fails otherwise, this wait or
  // timeoutMs has passed, or the capture is cancelled. 0: busy fails at once.
  std::uint32_t busyWaitMs = 0;
};

constexpr std::uint32_t kBusyFirstPauseMs = 50;
constexpr std::uint32_t kBusyLongestPauseMs = 500;
// How long a line whose holder ended while it served is tried again (or asked
// of a new holder) before it fails busy: the holder's other clients race for it.
constexpr std::uint32_t kHolderGoneMs = 10000;

class LineSession {
 public:
  // A port system for captures that end once deadlineMs have passed (0: none),
  // telling progress of each read. It serves the serial device and network kinds
  // its platform has (LineConnectors).
  using MakePorts =
      std::function<std::unique_ptr<PortSystem>(std::uint32_t deadlineMs, ReadProgress progress)>;

  // memories keeps what the judge learns across processes; null: this session only.
  LineSession(MakePorts makePorts, LineMemoryStore* memories);
  ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  // The connector for the names of kind that start something before they open
  // (the demo board); outlives the session.
  void Supply(ConnectorKind kind, LineStarter& starter);

  // One judged capture of the line name into snap, log keeping the last
  // exchange's bytes. options are the judge's (acceptAny, quietMs, the hints and
  // the reply's calls).
  JudgedCapture Capture(const std::string& name, const SessionCapture& request,
                        const JudgeOptions& options, ScreenSnapshot& snap, ReadLog& log);

  // The platform's sockets for sharing lines (outlives the session); none: a
  // held line is not offered and a busy one is not asked of a holder. With it,
  // a line this session holds is offered to other programs, served at each
  // capture of it (the requests waiting then share it) and between captures by
  // Serve; and a capture whose open fails busy is asked of the line's holder
  // first, its result taken as this capture's own (busy waiting only while no
  // holder shares; a holder that ends leaves the line to be opened again).
  void Share(LineSharing* sharing) { sharing_ = sharing; }
  // Whether a held line is offered now; why the last offer could not be made.
  bool Offers() const { return offer_ != nullptr; }
  const std::string& OfferError() const { return offerError_; }
  // Waits up to ms for requests for the held line and serves those that come
  // with one capture (request and options as Capture's, held); returns once a
  // capture has served them, ms have passed or request.cancelled says so. At
  // once when nothing is offered.
  void Serve(std::uint32_t ms, const SessionCapture& request, const JudgeOptions& options);
  // The captures served to other programs so far.
  unsigned Served() const { return served_; }

  // Gives a held line back as a close would; nothing when none is held. Its
  // clients are told the holder ended.
  void Release();
  bool Holds() const;
  // What is known of the line the last capture opened.
  const LineMemory& memory() const { return judge_.memory(); }

 private:
  MakePorts makePorts_;
  LineJudge judge_;
  std::array<LineStarter*, kConnectorKinds> starters_{};
  std::unique_ptr<PortSystem> heldPorts_;
  std::unique_ptr<HeldLine> held_;
  std::string heldAs_;    // the held line's name as asked (demo:vga32)
  std::string heldName_;  // and as opened (the board's line)
  const ReadProgress* progress_ = nullptr;  // the held line's capture in flight
  LineSharing* sharing_ = nullptr;
  std::unique_ptr<LineOffer> offer_;  // the held line, offered to other programs
  unsigned served_ = 0;
  std::string offerError_;

  // Answers the requests taken before this capture: those with the options of
  // the one made get its result, the others one more capture of their own;
  // false when that one did not stand.
  bool Answer(const std::vector<PendingAsk>& asks, const JudgedCapture& judged, const ScreenSnapshot& snap,
              const ReadLog& log, const JudgeOptions& options);
  // The holder's answer to a capture whose open failed busy, when one shares.
  AskOutcome AskHolder(const std::string& line, const SessionCapture& request, const JudgeOptions& options,
                       std::uint32_t waitMs, JudgedCapture* judged, ScreenSnapshot& snap, ReadLog& log);
};

// Whether the capture's line could not be opened because another program holds it.
bool BusyOpen(const JudgedCapture& judged);

// What a capture the session's bound cut short (timedOut) was doing, a phrase
// after "cut short by the timeout ...", from its outcome and its reads: opening
// the line, draining it (for how long, whether the quiet was owed, the bytes
// that kept coming), waiting for the reply or reading it (how far).
std::string CutWhile(const JudgedCapture& judged, const ReadLog& log);
// Whether it was cut while it waited out a quiet the line owed after an
// earlier capture went wrong (a drain longer than one interval time-out).
bool CutInOwedDrain(const JudgedCapture& judged, const ReadLog& log);

}  // namespace quorlen1
