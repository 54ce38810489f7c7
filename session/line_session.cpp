#include "session/line_session.h"

#include <chrono>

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
  if (LineStarter* starter = starters_[static_cast<std::size_t>(kind.connector)]) {
    OpenError error;
    if (!starter->Start(name, &line, &error)) {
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
  JudgedCapture judged = judge_.Capture(*ports, line, snap, log, options);
  // Before the progress it reports to goes.
  progress_ = nullptr;
  own.reset();
  // A line is kept only while its captures stand: after anything else it is
  // given back, and the next capture opens it as a single one would.
  if (held_ && (!judged.ok() || (request.cancelled && request.cancelled()))) Release();
  judged.timedOut = request.timeoutMs > 0 && !judged.ok() && Clock::now() >= deadline;
  return judged;
}

}  // namespace quorlen1
