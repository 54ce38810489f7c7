/*
 * Turns a demo line name into the port of a running emulated board. Start strips the kind's prefix
 * and starts a board only when the screen differs from the one remembered; otherwise it hands back
 * the port name it already holds.
 */
#include "emulator/demo_line.h"

namespace quorlen1::board {

std::string DemoLineName(const std::string& screen) {
  for (const LineKind& kind : LineKinds()) {
    if (kind.connector == ConnectorKind::DemoBoard) return kind.prefix + screen;
  }
  return screen;
}

bool DemoLines::Start(const std::string& name, std::string* line, OpenError* error) {
  const std::string wanted = AfterPrefix(LineKindOf(name), name);
  startedAnew_ = false;
  if (wanted != screen_ || screen_.empty()) {
    // Cleared before anything can fail, so a failed start leaves no screen remembered and the next
    // Start tries again, even for the same name.
    screen_.clear();
    const DemoScreen* screen = FindDemoScreen(wanted);
    if (screen == nullptr) {
      *error = OpenError{OpenFailure::NotFound, UnknownDemoScreen(wanted)};
      return false;
    }
    std::string why;
    if (!start_(DemoReply(*screen), &port_, &why)) {
      *error = OpenError{OpenFailure::Other, "cannot start the demo board: " + why};
      return false;
    }
    screen_ = wanted;
    startedAnew_ = true;
  }
  *line = port_;
  return true;
}

}  // namespace quorlen1::board
