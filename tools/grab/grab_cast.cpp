#include "tools/grab/grab_cast.h"

#include <algorithm>
#include <cstdio>

#include "tools/grab/grab_color.h"  // VisibleColumns

namespace quorlen1::grab {

std::string CastHeader(int width, int height, std::int64_t unixSeconds) {
  return "{\"version\": 2, \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
         ", \"timestamp\": " + std::to_string(unixSeconds) + "}\n";
}

std::string CastEvent(double seconds, const std::string& data) {
  char t[32];
  std::snprintf(t, sizeof t, "%.6f", seconds < 0 ? 0.0 : seconds);
  return std::string("[") + t + ", \"o\", " + JsonQuoted(data) + "]\n";
}

void CastSize(const std::vector<std::string>& lines, int* width, int* height) {
  std::size_t widest = 80;
  for (const std::string& l : lines) widest = std::max(widest, VisibleColumns(l));
  *width = static_cast<int>(widest);
  *height = static_cast<int>(std::max<std::size_t>(24, lines.size()));
}

std::string CastScreen(const std::vector<std::string>& lines) {
  // A player's terminal takes a new line as a terminal's driver sends it: CR LF.
  // No new line after the last, which would scroll a terminal just as tall.
  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\r\n" : "") + lines[i] + "\x1b[0m\x1b[K";
  return out + "\x1b[J";
}

std::string JsonQuoted(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace quorlen1::grab
