/*
 * Searches for the device font through an ordered list of places and records each one tried, so
 * that a failure can be explained to the user. SystemFontSearch gathers the inputs from the
 * process, LookUpDeviceFont walks them and stops at the first hit, and MissingDeviceFontMessage
 * turns the recorded places into text. Since the inputs arrive in a FontSearch, the lookup itself
 * reads neither the environment nor fontconfig directly.
 */
#include "platform/raster/font_path.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#ifndef QUORLEN1_SHARE_FROM_BIN
// Relative to the executable's folder, so an installed tree can be moved as a whole. A build may
// define another value.
#define QUORLEN1_SHARE_FROM_BIN "../share/quorlen1"
#endif

namespace quorlen1 {
namespace {

constexpr char kFontFile[] = "Tarnwick.ttf";
constexpr char kFamily[] = "Tarnwick";

// stat follows symbolic links, so a link to a regular file passes, while a folder of that name
// does not.
bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDir() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// dir + "/" + relative with "." and ".." folded away, so that the message names
// /usr/share/quorlen1 rather than /usr/bin/../share/quorlen1. Lexical only: the
// executable's folder is already free of links (it comes from /proc/self/exe).
std::string Join(const std::string& dir, const std::string& relative) {
  const bool absolute = !dir.empty() && dir[0] == '/';
  std::vector<std::string> parts;
  std::string whole = dir + "/" + relative;
  std::size_t start = 0;
  // The bound includes the end itself: after a trailing slash one last empty part is read and
  // ignored, and then start passes the end.
  while (start <= whole.size()) {
    std::size_t end = whole.find('/', start);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      // From /usr/bin and ../share/quorlen1, the parts usr and bin lose bin to "..", then gain
      // share and quorlen1. A ".." with nothing to cancel is kept in a relative path and dropped
      // at the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Lets unique_ptr release the configuration on each early return; PatternCloser does the same for
// patterns.
struct ConfigCloser {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternCloser {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};

}  // namespace

FontLookup LookUpDeviceFont(const FontSearch& search) {
  FontLookup lookup;
  if (search.envSet) {
    lookup.places.push_back("QUORLEN1_FONT=" + search.envValue);
    lookup.path = search.envValue;
    return lookup;
  }
  lookup.places.push_back("QUORLEN1_FONT (not set)");
  if (!search.exeDir.empty()) {
    for (const std::string& dir : {search.exeDir, Join(search.exeDir, search.shareDir)}) {
      const std::string candidate = Join(dir, kFontFile);
      // Recorded before the test, so a place without the font still appears in the message.
      lookup.places.push_back(candidate);
      if (IsFile(candidate)) {
        lookup.path = candidate;
        return lookup;
      }
    }
  }
  // Asked last, and only if a matcher was supplied. The place is listed even when the answer is
  // empty, which IsFile rejects.
  if (search.systemMatch) {
    lookup.places.push_back(std::string("fontconfig, family \"") + kFamily + "\"");
    const std::string matched = search.systemMatch();
    if (IsFile(matched)) lookup.path = matched;
  }
  return lookup;
}

std::string FontconfigFamilyFile(const std::string& family) {
  // A configuration of our own, loaded and dropped here: nothing stays behind in
  // fontconfig's global state, and FONTCONFIG_FILE is honoured as usual.
  std::unique_ptr<FcConfig, ConfigCloser> config(FcInitLoadConfigAndFonts());
  if (!config) return "";
  std::unique_ptr<FcPattern, PatternCloser> pattern(FcPatternCreate());
  if (!pattern) return "";
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Both substitutions must precede FcFontMatch, which expects a pattern already completed by the
  // configuration's rules and the defaults.
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, PatternCloser> match(FcFontMatch(config.get(), pattern.get(), &result));
  if (!match || result != FcResultMatch) return "";
  // The best match may be any font at all; only a font of this family will do.
  bool sameFamily = false;
  FcChar8* name = nullptr;
  // A font can carry several family names, for instance one per language, so all are compared. The
  // comparison is exact, including case.
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (family == reinterpret_cast<const char*>(name)) sameFamily = true;
  }
  FcChar8* file = nullptr;
  if (!sameFamily || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return "";
  // The string belongs to match, so it is copied into the result before match is destroyed.
  return reinterpret_cast<const char*>(file);
}

FontSearch SystemFontSearch() {
  FontSearch search;
  // An empty variable counts as not set, so the search goes on to the other places.
  if (const char* env = std::getenv("QUORLEN1_FONT"); env != nullptr && *env != '\0') {
    search.envSet = true;
    search.envValue = env;
  }
  search.exeDir = ExecutableDir();
  search.shareDir = QUORLEN1_SHARE_FROM_BIN;
  // Deferred in a function, so fontconfig is loaded only when the earlier places had no font.
  search.systemMatch = [] { return FontconfigFamilyFile(kFamily); };
  return search;
}

std::string FindDeviceFont() { return LookUpDeviceFont(SystemFontSearch()).path; }

std::string MissingDeviceFontMessage(const FontLookup& lookup) {
  std::string message = std::string("cannot find the device font ") + kFontFile + "; looked in:";
  for (const std::string& place : lookup.places) message += "\n  " + place;
  message += std::string("\nPut ") + kFontFile +
             " in one of these places, or set QUORLEN1_FONT to its path.";
  return message;
}

// Runs the search again, so the places listed are those of this moment, not of an earlier
// FindDeviceFont call.
std::string MissingDeviceFontMessage() {
  return MissingDeviceFontMessage(LookUpDeviceFont(SystemFontSearch()));
}

}  // namespace quorlen1
