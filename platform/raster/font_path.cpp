#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/raster/snapshot_image.h"

#ifndef QUORLEN1_SOURCE_FONT
#define QUORLEN1_SOURCE_FONT ""
#endif

namespace quorlen1 {
namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string FindDeviceFont() {
  if (const char* env = std::getenv("QUORLEN1_FONT"); env != nullptr && *env != '\0') return env;
  const std::string dir = ExecutableDir();
  if (!dir.empty() && IsFile(dir + "/Tarnwick.ttf")) return dir + "/Tarnwick.ttf";
  if (IsFile(QUORLEN1_SOURCE_FONT)) return QUORLEN1_SOURCE_FONT;
  return "";
}

}  // namespace quorlen1
