// A front end of the core alone: one judged capture from PORT, and the capture's
// JSON document on stdout, as `quorlen1-grab PORT --json` prints it. It links
// only the core's libraries and the POSIX port, so a test that compares the two
// shows that the document is the core's and not the command's.
//
//     q1_print_json PORT
//
// The status line (or "Error" and why) goes to stderr. Exit 0 when the reply
// stands, 1 when it does not or stdout cannot take the document, 2 on bad usage.
// What the judge learns of the line is kept where the command keeps it, so the
// two judge a line alike.
#include <cstdio>
#include <string>

#include "capture/line_judge.h"
#include "capture/line_memory.h"
#include "check/json_document.h"
#include "platform/posix/access_hint.h"
#include "platform/posix/posix_port.h"
#include "platform/posix/state_folder.h"

int main(int argc, char** argv) {
  using namespace quorlen1;
  if (argc != 2) {
    std::fputs("usage: q1_print_json PORT\n", stderr);
    return 2;
  }
  const std::string port = argv[1];
  PosixPortSystem ports;
  FolderLineMemory memories(PrivateStateFolder("lines"));
  LineJudge judge(&memories);
  ScreenSnapshot snap;
  ReadLog log;
  JudgeOptions options;
  options.accessHint = [](const std::string& name) { return PosixAccessHint(name); };
  const JudgedCapture judged = judge.Capture(ports, port, snap, log, options);
  std::fputs((judged.StatusLines() + "\n" + (judged.ok() ? "" : judged.reason + "\n")).c_str(), stderr);
  const std::string doc = ScreenJson(snap, judged.ok(), judged.status(), judged.ok() ? "" : judged.reason);
  if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
    std::fputs("q1_print_json: cannot write to stdout\n", stderr);
    return 1;
  }
  return judged.ok() ? 0 : 1;
}
