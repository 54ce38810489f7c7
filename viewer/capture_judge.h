// How the viewer runs and judges one capture. Every frame the viewer shows, and
// every "Error" it reports, comes from CaptureAndJudge: the one exchange
// (RunCapture) and then the same acceptance and reasons as quorlen1-grab.
#pragma once
#include <functional>
#include <string>

#include "capture/port.h"
#include "screen/snapshot.h"

namespace quorlen1::viewer {

struct JudgedCapture {
  bool accepted = false;
  std::string status;  // the status line exactly as the command writes it ("Error" on failure)
                       // (for a refused reply: the status line read, a newline, "Error")
  std::string reason;  // the command's second line after "Error"; empty when accepted
};

// Words after "permission denied" for a port (the system's AccessHint).
using AccessHintFn = std::function<std::string(const std::string& port)>;

// One capture of port into *snap over ports. A reply is accepted only as the
// command accepts it (tools/grab: the port wrapper's look after the colour block
// and RejectionReason, with FailureReason for the rest); a reply the exchange took
// whole but the command refuses has status "<status line>\nError".
JudgedCapture CaptureAndJudge(PortSystem& ports, const std::string& port, ScreenSnapshot* snap,
                              const AccessHintFn& accessHint);

}  // namespace quorlen1::viewer
