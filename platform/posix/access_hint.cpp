#include "platform/posix/access_hint.h"

#include <grp.h>
#include <sys/stat.h>

namespace quorlen1 {

std::string PosixAccessHint(const std::string& port) {
  struct stat st {};
  // Only where the device's group may read and write it does joining that group
  // help (dialout on Debian, uucp elsewhere).
  if (::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0) return "";
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return "";
  return std::string("hint: add yourself to the `") + g->gr_name + "` group";
}

}  // namespace quorlen1
