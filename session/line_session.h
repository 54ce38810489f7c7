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

  // Gives a held line back as a close would; nothing when none is held.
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
