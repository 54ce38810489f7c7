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
  offer_.reset();  // its clients hear that the holder ended, before the line goes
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
  // The requests waiting now share this capture: it starts after each of them.
  std::vector<PendingAsk> asks;
  if (hold && offer_ && line == heldName_) asks = offer_->Take();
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
  // A busy line whose holder shares it: its capture is this one. A demo
  // board is this program's own, never another's to share.
  const bool shared = sharing_ != nullptr && kind.connector != ConnectorKind::DemoBoard;
  const auto askHolder = [&]() {
    if (!shared || !BusyOpen(judged)) return false;
    std::uint32_t waitMs = 0;
    if (request.timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<std::uint32_t>(std::max<long long>(1, left));
    }
    switch (AskHolder(line, request, options, waitMs, &judged, snap, log)) {
      case AskOutcome::Served:
      case AskOutcome::Failed: return true;
      case AskOutcome::Ended: {
        // Its holder gives the line back: it may be ours once the holder has
        // closed it, which takes a moment after it said so.
        // Its other clients try the same, and one of them may hold it a
        // while, or become its next holder.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kHolderGoneMs);
        std::uint32_t pause = kBusyFirstPauseMs;
        for (;;) {
          judged = judge_.Capture(*ports, line, snap, log, options);
          if (!BusyOpen(judged)) return true;
          if (Clock::now() >= until || (request.cancelled && request.cancelled())) break;
          if (request.timeoutMs > 0 && Clock::now() >= deadline) break;
          const AskOutcome again = AskHolder(line, request, options, waitMs, &judged, snap, log);
          if (again == AskOutcome::Served || again == AskOutcome::Failed) return true;
          ports->Sleep(pause);
          pause = std::min(pause * 2, kBusyLongestPauseMs);
        }
        judged.reason += std::string(judged.reason.empty() ? "" : " ") + "(" + kHolderEnded +
                         " without giving it back)";
        return false;
      }
      case AskOutcome::NoHolder: break;
    }
    return false;
  };
  bool served = askHolder();
  // A line another program holds and does not share: tried again while the
  // wait allows. The pauses go through the port system, so its deadline and an
  // interruption end them; nothing was read, so nothing is learned from a busy
  // open.
  if (!served && request.busyWaitMs > 0 && BusyOpen(judged)) {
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
      served = askHolder();
      if (served) break;
    }
    if (!served && BusyOpen(judged)) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(waited) / 1000.0);
      judged.reason += std::string(judged.reason.empty() ? "" : " ") + "(still held after a wait of " + secs + " s for it)";
    }
  }
  judged.freshLine = anew;
  bool stood = judged.ok();
  // A capture cut by the holder's own ending says nothing of the line: its
  // clients hear that the holder ended, and may open the line themselves.
  const bool cut = request.cancelled && request.cancelled();
  if (!asks.empty() && !cut) stood = Answer(asks, judged, snap, log, options) && stood;
  if (!asks.empty() && cut) Release();
  // Before the progress it reports to goes.
  progress_ = nullptr;
  own.reset();
  // A line is kept only while its captures stand: after anything else it is
  // given back, and the next capture opens it as a single one would.
  if (held_ && (!stood || (request.cancelled && request.cancelled()))) Release();
  if (held_ && held_->Holds() && shared && !offer_) {
    const std::string shareName = sharing_->ShareName(heldName_);
    // A line that cannot be offered is still held: only the sharing is lost.
    offerError_ = shareName.empty() ? "its name does not resolve to a device" : "";
    if (!shareName.empty()) offer_ = sharing_->Offer(shareName, &offerError_);
  }
  judged.timedOut = request.timeoutMs > 0 && !judged.ok() && Clock::now() >= deadline;
  if (judged.timedOut) {
    judged.cutInOwedDrain = CutInOwedDrain(judged, log);
    judged.cutWhile = CutWhile(judged, log);
  }
  return judged;
}

bool LineSession::Answer(const std::vector<PendingAsk>& asks, const JudgedCapture& judged,
                         const ScreenSnapshot& snap, const ReadLog& log, const JudgeOptions& options) {
  bool stood = true;
  std::vector<std::uint8_t> frame = ResultFrame(judged, snap, log);
  std::vector<std::uint64_t> others;
  for (const PendingAsk& ask : asks) {
    if (ask.acceptAny != options.acceptAny) {
      others.push_back(ask.id);
      continue;
    }
    offer_->Answer(ask.id, frame);
    ++served_;
  }
  if (others.empty()) return stood;
  // The other choice of acceptAny: a capture of its own, on the line still held.
  JudgeOptions other;
  other.acceptAny = !options.acceptAny;
  other.quietMs = options.quietMs;
  other.accessHint = options.accessHint;
  other.reportAssertion = options.reportAssertion;
  ScreenSnapshot otherSnap;
  ReadLog otherLog;
  JudgedCapture otherJudged = judged;
  if (held_ && held_->Holds()) {
    otherJudged = judge_.Capture(*held_, heldName_, otherSnap, otherLog, other);
    stood = otherJudged.ok();
    frame = ResultFrame(otherJudged, otherSnap, otherLog);
  }
  for (std::uint64_t id : others) {
    offer_->Answer(id, frame);
    ++served_;
  }
  return stood;
}

AskOutcome LineSession::AskHolder(const std::string& line, const SessionCapture& request,
                                  const JudgeOptions& options, std::uint32_t waitMs, JudgedCapture* judged,
                                  ScreenSnapshot& snap, ReadLog& log) {
  ShareAsk ask;
  ask.name = sharing_->ShareName(line);
  ask.acceptAny = options.acceptAny;
  if (ask.name.empty()) return AskOutcome::NoHolder;
  ServedCapture served;
  std::string why;
  const AskOutcome outcome = sharing_->Ask(ask, waitMs, request.cancelled, &served, &why);
  switch (outcome) {
    case AskOutcome::Served:
      *judged = std::move(served.judged);
      snap = std::move(served.snap);
      log = std::move(served.log);
      break;
    case AskOutcome::Failed: {
      JudgedCapture failed;
      failed.outcome.step = CaptureStep::Open;
      failed.outcome.openFailure = OpenFailure::Other;
      failed.outcome.status = kErrorStatus;
      failed.reason = Printable(line) + ": the program holding the line shares it, but " + why;
      *judged = std::move(failed);
      break;
    }
    case AskOutcome::NoHolder:
    case AskOutcome::Ended: break;
  }
  return outcome;
}

void LineSession::Serve(std::uint32_t ms, const SessionCapture& request, const JudgeOptions& options) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  while (offer_ && !(request.cancelled && request.cancelled())) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    // Short waits, so that a cancellation is seen soon.
    if (offer_->WaitForAsk(static_cast<std::uint32_t>(std::min<long long>(left, 50)))) {
      SessionCapture held = request;
      held.hold = true;
      held.timeoutMs = 0;
      held.busyWaitMs = 0;
      ScreenSnapshot snap;
      ReadLog log;
      const std::string name = heldAs_;
      Capture(name, held, options, snap, log);
      return;
    }
  }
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
