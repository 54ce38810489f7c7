/*
 * Picks the base folder from the environment or the user id, then makes and checks it and the
 * subfolder inside it, giving an empty string if either fails.
 */
#include "platform/posix/state_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorlen1 {

namespace {

// Made if missing; then it must be ours alone.
bool OwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // lstat does not follow a symbolic link, so a link fails S_ISDIR. Mode 0755 passes; 0775 fails
  // on the group's write bit.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0022) == 0;
}

}  // namespace

std::string PrivateStateFolder(const std::string& sub) {
  std::string base;
  if (const char* asked = std::getenv("QUORLEN1_STATE_DIR")) {
    if (*asked == '\0') return "";
    base = asked;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
             runtime != nullptr && runtime[0] == '/') {
    base = std::string(runtime) + "/quorlen1";
  } else {
    base = "/tmp/quorlen1-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  }
  if (!OwnFolder(base)) return "";
  const std::string folder = base + "/" + sub;
  return OwnFolder(folder) ? folder : "";
}

}  // namespace quorlen1
