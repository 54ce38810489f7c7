// What the viewer needs of the system for its lines: a port system per capture
// that a call from any thread can interrupt, the access hint, the built-in demo
// board and the device font. POSIX: viewer/posix/lines_posix.cpp; another system
// supplies one more implementation and nothing else of the viewer changes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/line_memory.h"
#include "capture/port.h"
#include "link/read_rules.h"
#include "session/line_share.h"

namespace quorlen1::viewer {

class ViewerLines {
 public:
  virtual ~ViewerLines() = default;

  // A port system for one capture. Its blocking calls end at once, failing, after
  // Cancel(), and so do all later calls on its ports until TakeCancel(); closing
  // still gives the line back as found. progress, when set, hears of every read
  // of its ports as the read goes (from the capturing thread).
  virtual std::unique_ptr<PortSystem> CapturePorts(ReadProgress progress = {}) = 0;
  // Safe from any thread, at any time; cheap. Cancels what is in flight.
  virtual void Cancel() = 0;
  // Ends the cancelled state; true when a Cancel() had come since the last call.
  virtual bool TakeCancel() = 0;

  // As quorlen1-grab's AccessHint: what the user can do about "permission denied".
  virtual std::string AccessHint(const std::string& port) = 0;
  // Where what the judge learns of each line is kept between runs, or null to
  // keep it while the viewer runs only.
  virtual LineMemoryStore* LineMemories() { return nullptr; }
  // Where a line held live is offered to other programs and a busy one asked
  // of its holder (session/line_share.h); null: lines are not shared.
  virtual LineSharing* Sharing() { return nullptr; }

  // Starts an emulated board answering every request with reply, kept until the
  // next call or the end; *port gets the name to open. False, with *why, when it
  // cannot start.
  virtual bool StartDemoBoard(const std::vector<std::uint8_t>& reply, std::string* port,
                              std::string* why) = 0;

  // The device font's file as the command finds it; empty when none.
  virtual std::string FindFont() = 0;
};

// The implementation for the system the viewer is built for.
std::unique_ptr<ViewerLines> MakeSystemLines();

}  // namespace quorlen1::viewer
