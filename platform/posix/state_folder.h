// A folder private to the user for what the programs keep between runs (what
// the judge learnt of each line): QUORLEN1_STATE_DIR when set (empty: keep
// nothing), else $XDG_RUNTIME_DIR/quorlen1, else /tmp/quorlen1-UID. It is made
// with mode 0700 when missing, and used only when it is a real folder (no
// symbolic link) owned by this user that nobody else may write to; empty
// otherwise, and then nothing is kept.
#pragma once
#include <string>

namespace quorlen1 {

std::string PrivateStateFolder(const std::string& sub);

}  // namespace quorlen1
