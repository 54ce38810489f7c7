// What a user refused a port can do about it, as quorlen1-grab and the viewer say it.
#pragma once
#include <string>

namespace quorlen1 {

// "hint: add yourself to the `GROUP` group" when port is a character device its
// group (not root's) may read and write; empty when joining a group would not help.
std::string PosixAccessHint(const std::string& port);

}  // namespace quorlen1
