#include "viewer/capture_judge.h"

#include <cstdio>

#include "capture/exchange.h"
#include "tools/grab/grab_format.h"
#include "tools/grab/grab_request.h"

namespace quorlen1::viewer {
namespace {

// A window without a status box of its own: the text is kept for the frame.
class FrameHost : public CaptureHost {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override {}
  void ReportAssertion(const char* file, int line) override {
    std::fprintf(stderr, "%s:%d: assertion failed\n", file, line);
  }
  std::string status;
};

}  // namespace

JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot* snap,
                              const AccessHintFn& accessHint) {
  FrameHost host;
  CommLink link;
  // The command's own port wrapper: after a whole colour block it looks whether
  // anything followed before the line is let go.
  grab::ReadLog log;
  grab::LoggingPortSystem looked(ports, log, /*checkAfterReply=*/true);
  CaptureOutcome outcome = RunCapture(looked, link, port, *snap, host);
  JudgedCapture judged;
  judged.status = host.status;
  if (outcome.accepted()) {
    // A reply the exchange took whole is still refused as the command refuses it:
    // its status line, then "Error", then why.
    judged.reason = grab::RejectionReason(*snap, log);
    judged.accepted = judged.reason.empty();
    if (!judged.accepted) judged.status += "\n" + std::string(kErrorStatus);
    return judged;
  }
  std::string hint;
  if (outcome.step == CaptureStep::Open && outcome.openFailure == OpenFailure::AccessDenied &&
      accessHint) {
    hint = accessHint(port);
  }
  outcome.openDetail = grab::Printable(outcome.openDetail);  // the detail may quote the name
  judged.reason = grab::FailureReason(outcome, grab::Printable(port), hint);
  return judged;
}

}  // namespace quorlen1::viewer
