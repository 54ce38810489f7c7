/*
 * Renders a screen snapshot as terminal text and works out the bytes that turn one set of lines
 * into another. StyledText joins what StyledLines builds, and RedrawChanged compares lines as
 * whole strings, escapes included, so a change of colour alone rewrites a line. No state is kept
 * between calls: the caller holds the earlier lines.
 */
#include "tools/grab/grab_color.h"

#include <cstdio>
#include <string>

#include "screen/glyph.h"
#include "view/text_rendition.h"

namespace quorlen1::grab {

TerminalKind TerminalKindOf(const char* term) {
  TerminalKind kind;
  if (term == nullptr || *term == '\0') return kind;
  const std::string name = term;
  if (name == "dumb") return TerminalKind{false, false};
  // Only the exact name matches, so "vt100-am" keeps both colour and cursor moves.
  for (const char* plain : {"vt52", "vt100", "vt102", "vt220"}) {
    if (name == plain) kind.color = false;
  }
  if (name == "vt52") kind.cursor = false;  // its own cursor sequences, not these
  return kind;
}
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
  const Glyphs glyphs = style.nearest ? Glyphs::Nearest : Glyphs::Font;
  for (const TextLine& t : TextLines(snap, tiles)) {
    if (!style.color) {
      lines.push_back(LineText(t, glyphs));
      continue;
    }
    // A colour run begins wherever a cell's colours differ from the cell before.
    std::string line;
    for (std::size_t c = 0; c < t.cells.size(); ++c) {
      const GlyphChoice& g = t.cells[c];
      // The first cell sets its colours even when they equal the previous line's last ones,
      // because each line ends in a reset and may be redrawn alone.
      if (c == 0 || g.textColor != t.cells[c - 1].textColor || g.bkColor != t.cells[c - 1].bkColor) {
        line += Sgr(g.textColor, g.bkColor);
      }
      line += EncodeUtf8(Shown(g.codePoint, glyphs));
    }
    if (!t.cells.empty()) line += "\x1b[0m";
    lines.push_back(line);
  }
  return lines;
}

std::string StyledText(const ScreenSnapshot& snap, bool tiles, const TextStyle& style) {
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
      // For ESC "[0m" this skips '0' and stops on 'm', which the outer ++i then passes; an
      // unfinished sequence runs to the end and adds no columns.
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
  // Going from 5 lines to 3 moves to row 4 and clears from there down.
  if (after.size() < before.size()) out += "\x1b[" + std::to_string(after.size() + 1) + ";1H\x1b[J";
  return out;
}

}  // namespace quorlen1::grab
