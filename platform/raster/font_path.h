// Where the device font Tarnwick.ttf is found, for programs that may be run from
// the build tree, from an installed (and possibly relocated) prefix, or beside a
// font the user installed for the whole system.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace quorlen1 {

// What the search looks at. The default search of this process is SystemFontSearch().
struct FontSearch {
  bool envSet = false;        // QUORLEN1_FONT is set (and not empty)
  std::string envValue;       // its value
  std::string exeDir;         // the running program's folder; empty when unknown
  std::string shareDir;       // the installed data folder, relative to exeDir
  // The system's font matcher: the file of the font of family "Tarnwick", or empty
  // when it has none. Empty function: not asked.
  std::function<std::string()> systemMatch;
};

struct FontLookup {
  std::string path;                 // empty when no place had the font
  std::vector<std::string> places;  // each place looked at, in order, as a user would name it
};

// In order: QUORLEN1_FONT (returned even when it names no file, so a wrong setting
// is reported rather than passed over); Tarnwick.ttf beside the executable; in
// shareDir from the executable; the system font matcher's answer.
FontLookup LookUpDeviceFont(const FontSearch& search);

// This process: its environment, /proc/self/exe, the installed layout it was built
// for and fontconfig.
FontSearch SystemFontSearch();

// The file of fontconfig's best match for family, only when that match is of the
// family asked for (fontconfig always answers with some font); empty otherwise.
std::string FontconfigFamilyFile(const std::string& family);

// LookUpDeviceFont(SystemFontSearch()).path.
std::string FindDeviceFont();

// The error for a lookup that found nothing: which places were looked in and
// what to do. Several lines, without a trailing newline.
std::string MissingDeviceFontMessage(const FontLookup& lookup);
// The same for this process's own search.
std::string MissingDeviceFontMessage();

}  // namespace quorlen1
