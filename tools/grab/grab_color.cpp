#include "tools/grab/grab_color.h"

#include <cstdio>

#include "screen/glyph.h"
#include "tools/grab/grab_format.h"
#include "tools/grab/grab_glyphs.h"

namespace quorlen1::grab {
namespace {

std::string Sgr(ColorRef text, ColorRef bk) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", RedOf(text), GreenOf(text),
                BlueOf(text), RedOf(bk), GreenOf(bk), BlueOf(bk));
  return buf;
}

}  // namespace

std::vector<std::string> StyledLines(const ScreenSnapshot& snap, bool tiles, const TextStyle& style) {
  std::vector<std::string> lines;
  if (snap.cols <= 0 || snap.rows <= 0) return lines;
  const auto cols = static_cast<std::size_t>(snap.cols);
  if (snap.words.size() < cols * static_cast<std::size_t>(snap.rows)) return lines;
  const std::vector<bool> folded =
      tiles ? std::vector<bool>(static_cast<std::size_t>(snap.rows), false) : FoldedRows(snap);
  for (int r = 0; r < snap.rows; ++r) {
    if (folded[static_cast<std::size_t>(r)]) continue;
    std::string line;
    bool painted = false;
    ColorRef text = 0, bk = 0;
    for (std::size_t c = 0; c < cols; ++c) {
      const GlyphChoice g = SelectGlyph(snap.words[static_cast<std::size_t>(r) * cols + c], snap.colors);
      if (style.color && (!painted || g.textColor != text || g.bkColor != bk)) {
        line += Sgr(g.textColor, g.bkColor);
        text = g.textColor;
        bk = g.bkColor;
        painted = true;
      }
      line += Utf8(style.nearest ? NearestGlyph(g.codePoint) : g.codePoint);
    }
    if (painted) line += "\x1b[0m";
    lines.push_back(line);
  }
  return lines;
}

std::string StyledText(const ScreenSnapshot& snap, bool tiles, const TextStyle& style) {
  if (!style.color && !style.nearest) return tiles ? ScreenText(snap) : FoldedScreenText(snap);
  std::string text;
  for (const std::string& line : StyledLines(snap, tiles, style)) text += line + "\n";
  return text;
}

std::size_t VisibleColumns(const std::string& styled) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < styled.size(); ++i) {
    const auto byte = static_cast<unsigned char>(styled[i]);
    if (byte == 0x1b && i + 1 < styled.size() && styled[i + 1] == '[') {
      // A control sequence: parameters, then one final byte from @ to ~.
      i += 2;
      while (i < styled.size() && (static_cast<unsigned char>(styled[i]) < 0x40 ||
                                   static_cast<unsigned char>(styled[i]) > 0x7e)) {
        ++i;
      }
      continue;
    }
    if ((byte & 0xC0) != 0x80) ++columns;  // the first byte of a character
  }
  return columns;
}

std::string RedrawChanged(const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
  std::string out;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i < before.size() && before[i] == after[i]) continue;
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + after[i] + "\x1b[K";
  }
  if (after.size() < before.size()) out += "\x1b[" + std::to_string(after.size() + 1) + ";1H\x1b[J";
  return out;
}

}  // namespace quorlen1::grab
