// quorlen1-grab itself, written once for every system: parses the arguments, runs
// the capture (or the watch loop, or the port list) over a GrabSystem and writes
// the outputs. Returns the exit status: 0 accepted, 1 Error or an output that
// could not be written, 2 bad usage, 128 + N when signal N ended it.
#pragma once
#include <string>
#include <vector>

#include "tools/grab/grab_system.h"

namespace quorlen1::grab {

// args are the arguments after the program name, as UTF-8.
int RunGrab(const std::vector<std::string>& args, GrabSystem& system);

}  // namespace quorlen1::grab
