/*
 * Renders a snapshot as UTF-8 text and converts single code points and strings between UTF-8 and
 * UTF-32. RenditionText takes its lines from TextLines, which asks FoldedRows which tile rows
 * merely repeat the row above as lower halves, and picks each cell's glyph with SelectGlyph.
 * LineText then passes each glyph's code point through Shown, which may swap a private-use one for
 * an ordinary character, and on to EncodeUtf8. DecodeUtf8 stands apart from that path. The
 * functions share only the constant glyph table, so they need no order of calls.
 */
#include "view/text_rendition.h"

#include <algorithm>
#include <cstdint>

#include "screen/screen_kinds.h"
#include "screen/screen_word.h"

namespace quorlen1 {
namespace {

struct Nearest {
  std::uint8_t code;  // the device code; its glyph sits at U+F000 + code
  char16_t shown;
};

// Every private-use entry of the glyph map. The even codes of the four pairs are
// never drawn (their pair's odd glyph is), but take the pair's character too.
constexpr Nearest kNearest[] = {
    // The four pair glyphs.
    {0x00, u'\u25C6'}, {0x01, u'\u25C6'},  // ◆
    {0x08, u'\u25A0'}, {0x09, u'\u25A0'},  // ■
    {0x0A, u'\u25CF'}, {0x0B, u'\u25CF'},  // ●
    {0x0C, u'\u25B2'}, {0x0D, u'\u25B2'},  // ▲
    // Bars: eighths rising, then the two halves.
    {0x16, u'\u2581'}, {0x17, u'\u2582'}, {0x18, u'\u2583'}, {0x19, u'\u2584'},
    {0x1A, u'\u2585'}, {0x1B, u'\u2586'}, {0x1C, u'\u2587'}, {0x1D, u'\u2588'},
    {0x1E, u'\u258C'}, {0x1F, u'\u2590'},
    {0x7F, u'\u2302'},  // ⌂
    // Quadrant blocks: bit 0 upper left, 1 upper right, 2 lower left, 3 lower right.
    {0x80, u' '},      {0x81, u'\u2598'}, {0x82, u'\u259D'}, {0x83, u'\u2580'},
    {0x84, u'\u2596'}, {0x85, u'\u258C'}, {0x86, u'\u259E'}, {0x87, u'\u259B'},
    {0x88, u'\u2597'}, {0x89, u'\u259A'}, {0x8A, u'\u2590'}, {0x8B, u'\u259C'},
    {0x8C, u'\u2584'}, {0x8D, u'\u2599'}, {0x8E, u'\u259F'}, {0x8F, u'\u2588'},
    // Arrows.
    {0xA0, u'\u2195'}, {0xA2, u'\u2194'}, {0xA6, u'\u2196'}, {0xA7, u'\u2197'},
    {0xA8, u'\u2198'}, {0xA9, u'\u2199'}, {0xAA, u'\u21D0'}, {0xAB, u'\u21D2'},
    {0xAC, u'\u21D1'}, {0xAD, u'\u21D3'}, {0xAE, u'\u21BA'}, {0xAF, u'\u21BB'},
    // Symbols.
    {0xB4, u'\u266A'}, {0xB6, u'\u266B'}, {0xB7, u'\u263A'}, {0xB8, u'\u263B'},
    {0xBA, u'\u2660'}, {0xBB, u'\u2663'}, {0xBC, u'\u2665'}, {0xBD, u'\u2666'},
    {0xBE, u'\u2713'},
};
// Checks only the number of entries; a code listed twice would still pass, and the lookup would
// use the first.
static_assert(sizeof kNearest / sizeof kNearest[0] == 56, "one entry per private-use glyph");

}  // namespace

char16_t NearestGlyph(char16_t codePoint) {
  if (codePoint < 0xF000 || codePoint > 0xF0FF) return codePoint;
  for (const Nearest& n : kNearest) {
    if (0xF000 + n.code == codePoint) return n.shown;
  }
  // A code in the private range without an entry, such as U+F0A1, becomes the replacement
  // character.
  return u'\uFFFD';
}

char32_t Shown(char32_t codePoint, Glyphs glyphs) {
  // Larger code points must leave before the cast to 16 bits: U+1F0A0 would be cut to U+F0A0 and
  // come out as an arrow.
  if (glyphs == Glyphs::Font || codePoint > 0xFFFF) return codePoint;
  return NearestGlyph(static_cast<char16_t>(codePoint));
}

std::string EncodeUtf8(char32_t cp) {
  std::string s;
  // UTF-8 has no encoding for surrogates, so a lone one is written as U+FFFD.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+25C6, for example, becomes E2 97 86.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::u32string DecodeUtf8(const std::string& utf8) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or a byte of F8
    // and above.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      ok = (p[i + static_cast<std::size_t>(k)] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + static_cast<std::size_t>(k)] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += U'\uFFFD';
      // Skips one byte only, so a valid character after a broken sequence survives: E2 97 41 gives
      // two U+FFFD and then "A".
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::vector<bool> FoldedRows(const ScreenSnapshot& snap) {
  const auto cols = static_cast<std::size_t>(std::max(0, snap.cols));
  const auto rows = static_cast<std::size_t>(std::max(0, snap.rows));
  std::vector<bool> folded(rows, false);
  const TileKind* kind = FindTileKind(snap.tileMode);
  if (kind == nullptr || kind->fold != TextFold::Halves || snap.words.size() < cols * rows) return folded;
  for (std::size_t r = 1; r < rows; ++r) {
    // A row already folded into the one above cannot be the upper half of the next, so a line
    // covers at most two tile rows.
    if (folded[r - 1]) continue;
    bool lowerOfAbove = cols > 0;
    for (std::size_t c = 0; c < cols && lowerOfAbove; ++c) {
      const std::uint16_t up = snap.words[(r - 1) * cols + c];
      const std::uint16_t low = snap.words[r * cols + c];
      // One column that doesn't match keeps the whole row as a line of its own.
      lowerOfAbove = IsLowerHalf(low) && !IsLowerHalf(up) && CharCode(low) == CharCode(up);
    }
    folded[r] = lowerOfAbove;
  }
  return folded;
}

std::vector<TextLine> TextLines(const ScreenSnapshot& snap, bool tiles) {
  std::vector<TextLine> lines;
  if (snap.cols <= 0 || snap.rows <= 0) return lines;
  const auto cols = static_cast<std::size_t>(snap.cols);
  if (snap.words.size() < cols * static_cast<std::size_t>(snap.rows)) return lines;
  const std::vector<bool> folded =
      tiles ? std::vector<bool>(static_cast<std::size_t>(snap.rows), false) : FoldedRows(snap);
  for (int r = 0; r < snap.rows; ++r) {
    // The folded row adds only its index; the line's cells stay those of the upper row. Row 0 is
    // never folded, so a line already exists here.
    if (folded[static_cast<std::size_t>(r)] && !lines.empty()) {
      lines.back().tileRows.push_back(r);
      continue;
    }
    TextLine line;
    line.tileRows.push_back(r);
    line.cells.reserve(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      line.cells.push_back(SelectGlyph(snap.words[static_cast<std::size_t>(r) * cols + c], snap.colors));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string LineText(const TextLine& line, Glyphs glyphs) {
  std::string text;
  for (const GlyphChoice& g : line.cells) text += EncodeUtf8(Shown(g.codePoint, glyphs));
  return text;
}

std::string RenditionText(const ScreenSnapshot& snap, bool tiles, Glyphs glyphs) {
  std::string text;
  // The last line ends in a newline too, while a snapshot without lines gives an empty string.
  for (const TextLine& line : TextLines(snap, tiles)) text += LineText(line, glyphs) + "\n";
  return text;
}

}  // namespace quorlen1
