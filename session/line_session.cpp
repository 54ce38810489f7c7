#include "session/line_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorlen1 {

using Clock = std::chrono::steady_clock;

LineSession::LineSession(MakePorts makePorts, LineMemoryStore* memories)
    : makePorts_(std::move(makePorts)), judge_(memories) {}

LineSession::~LineSession() { Release(); }

void LineSession::Supply(ConnectorKind kind, LineStarter& starter) {
  starters_[static_cast<std::size_t>(kind)] = &starter;
}

void LineSession::Release() {
  held_.reset();  // closes the line, as the exchange's own close would
  heldPorts_.reset();
  heldName_.clear();
  heldAs_.clear();
}

bool LineSession::Holds() const { return held_ != nullptr && held_->Holds(); }

JudgedCapture LineSession::Capture(const std::string& name, const SessionCapture& request,
                                   const JudgeOptions& options, ScreenSnapshot& snap,
                                   ReadLog& log) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
  const LineKind& kind = LineKindOf(name);
  const bool hold = request.hold && request.timeoutMs == 0;
  // Another name gives the held line back before anything is started for it: a
  // starter may end what the held line leads to (the board of another screen).
  if (!hold || name != heldAs_) Release();
  std::string line = name;
  bool anew = false;
  if (LineStarter* starter = starters_[static_cast<std::size_t>(kind.connector)]) {
    OpenError error;
    const bool started = starter->Start(name, &line, &error);
    anew = started && starter->StartedAnew();
    if (!started) {
      Release();
      JudgedCapture failed;
      failed.outcome.step = CaptureStep::Open;
      failed.outcome.openFailure = error.failure;
      failed.outcome.openDetail = error.detail;
      failed.outcome.status = kErrorStatus;
      failed.reason = error.detail;
      return failed;
    }
  }
  if (line != heldName_) Release();
  std::unique_ptr<PortSystem> own;
  PortSystem* ports = nullptr;
  if (hold) {
    if (!held_) {
      heldPorts_ = makePorts_(0, [this](std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
        if (progress_ != nullptr && *progress_) (*progress_)(got, asked, msLeft);
      });
      held_ = std::make_unique<HeldLine>(*heldPorts_, kind.probeName);
      heldName_ = line;
      heldAs_ = name;
    }
    progress_ = &request.progress;
    ports = held_.get();
  } else {
    own = makePorts_(request.timeoutMs, request.progress);
    ports = own.get();
  }
  if (anew) judge_.StartsAnew();
  JudgedCapture judged = judge_.Capture(*ports, line, snap, log, options);
  // A line another program holds: tried again while the wait allows. The
  // pauses go through the port system, so its deadline and an interruption
  // end them; nothing was read, so nothing is learned from a busy open.
  if (request.busyWaitMs > 0 && BusyOpen(judged)) {
    const Clock::time_point started = Clock::now();
    Clock::time_point until = started + std::chrono::milliseconds(request.busyWaitMs);
    if (request.timeoutMs > 0) until = std::min(until, deadline);
    std::uint32_t pause = kBusyFirstPauseMs;
    while (BusyOpen(judged) && !(request.cancelled && request.cancelled())) {
      const Clock::time_point now = Clock::now();
      if (now >= until) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ports->Sleep(static_cast<std::uint32_t>(std::min<long long>(pause, left)));
      pause = std::min(pause * 2, kBusyLongestPauseMs);
      if (request.cancelled && request.cancelled()) break;
      if (anew) judge_.StartsAnew();  // a board not reached yet is still new
      judged = judge_.Capture(*ports, line, snap, log, options);
    }
    if (BusyOpen(judged)) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(waited) / 1000.0);
      judged.reason += std::string(judged.reason.empty() ? "" : " ") + "(still held after a wait of " + secs + " s for it)";
    }
  }
  judged.freshLine = anew;
  // Before the progress it reports to goes.
  progress_ = nullptr;
  own.reset();
  // A line is kept only while its captures stand: after anything else it is
  // given back, and the next capture opens it as a single one would.
  if (held_ && (!judged.ok() || (request.cancelled && request.cancelled()))) Release();
  judged.timedOut = request.timeoutMs > 0 && !judged.ok() && Clock::now() >= deadline;
  if (judged.timedOut) {
    judged.cutInOwedDrain = CutInOwedDrain(judged, log);
    judged.cutWhile = CutWhile(judged, log);
  }
  return judged;
}

bool BusyOpen(const JudgedCapture& judged) {
  return judged.outcome.step == CaptureStep::Open && judged.outcome.openFailure == OpenFailure::Busy;
}

bool CutInOwedDrain(const JudgedCapture& judged, const ReadLog& log) {
  return judged.outcome.step == CaptureStep::QuietLine && log.drainQuietMs() > kQuietWaitMs;
}

std::string CutWhile(const JudgedCapture& judged, const ReadLog& log) {
  const CaptureOutcome& o = judged.outcome;
  switch (o.step) {
    case CaptureStep::Open:
    case CaptureStep::SetupComm:
    case CaptureStep::GetCommState:
    case CaptureStep::SetCommState:
    case CaptureStep::SetCommTimeouts:
      return "while it opened and set up the line" + (judged.reason.empty() ? "" : " (" + judged.reason + ")");
    case CaptureStep::QuietLine: {
      std::string why = "while it drained the line before the request, waiting for " +
                        std::to_string(log.drainQuietMs()) + " ms with no byte";
      if (log.drainQuietMs() > kQuietWaitMs) {
        why += " (owed after an earlier capture of this line went wrong: the rest of its reply may still come)";
      }
      if (log.drained() > 0) {
        why += "; " + std::to_string(log.drained()) + " bytes came while it waited, which no request of it asked for (" +
               (log.drainQuietMs() > kQuietWaitMs ? "the rest of that reply, " : "") +
               "another program on the line, or a board that sends on its own)";
      }
      return why;
    }
    case CaptureStep::HeaderRead:
      if (o.got == 0) return "while it waited for the reply: no byte of it came";
      [[fallthrough]];
    case CaptureStep::WordRead:
    case CaptureStep::ColorRead:
      return std::string("while it read the reply: ") + std::to_string(o.got) + " of the " +
             std::to_string(o.expected) + " bytes of its " +
             (o.step == CaptureStep::HeaderRead ? "header" : o.step == CaptureStep::WordRead ? "word block" : "colour block") +
             " had come";
    case CaptureStep::Accepted: break;
  }
  return judged.reason.empty() ? "after the reply, while it was judged" : "after the reply: " + judged.reason;
}

}  // namespace quorlen1
