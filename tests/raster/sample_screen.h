// A screen that shows every kind of cell: a box of light lines with heavy
// junctions, text in several colours, Greek and arrows, pair glyphs, private-use
// codes and, in the 32-line geometry, lower halves.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "screen/glyph.h"
#include "screen/screen_kinds.h"
#include "screen/snapshot.h"

namespace quorlen1::sample {

constexpr std::uint16_t Word(int code, int colorPair, bool lowerHalf = false) {
  return static_cast<std::uint16_t>((colorPair << 11) | ((code & 1) << 10) | (code & 0xFE) |
                                    (lowerHalf ? 1 : 0));
}

// Device code of a character, through the inverse of GlyphMap.
inline int CodeOf(char32_t c) {
  for (int i = 0; i < 256; ++i) {
    if (GlyphMap[static_cast<unsigned>(i)] == c && !IsPairGlyphCode(i)) return i;
  }
  return 0x3F;  // '?'
}

inline ScreenSnapshot Screen(int tileMode) {
  std::vector<std::vector<std::uint16_t>> lines;  // one entry per text line, in words
  // A line from spans of text, each in one colour pair.
  struct Span {
    std::u32string text;
    int pair;
  };
  auto text = [&](std::initializer_list<Span> spans) {
    std::vector<std::uint16_t> words;
    for (const Span& span : spans) {
      for (char32_t c : span.text) words.push_back(Word(CodeOf(c), span.pair));
    }
    // Every line is 40 wide and keeps its last character, the box's right edge.
    const std::uint16_t last = words.back();
    words.resize(39, Word(0x20, 0));
    words.push_back(last);
    lines.push_back(words);
  };
  auto codes = [&](const std::u32string& label, std::initializer_list<int> list, int pair, int gapEvery) {
    std::vector<std::uint16_t> w;
    for (char32_t c : U"│ " + label + U" │ ") w.push_back(Word(CodeOf(c), 0));
    int n = 0;
    for (int code : list) {
      w.push_back(Word(code, pair));
      if (++n % gapEvery == 0) w.push_back(Word(0x20, 0));
    }
    w.resize(39, Word(0x20, 0));
    w.push_back(Word(CodeOf(U'│'), 0));
    lines.push_back(w);
  };
  text({{U"┌────────────┬─────────────────────────┐", 0}});
  text({{U"│ ", 0}, {U"Quorlen1", 3}, {U"   │ ", 0}, {U"Board screen", 4}, {U"  ", 0},
        {U"ÄÖÜ äöü ß", 5}, {U"  │", 0}});
  text({{U"├────────────┼─────────────────────────┤", 0}});
  text({{U"│ ", 0}, {U"Greek", 2}, {U"      │ ", 0}, {U"Δ π Σ Ω  ≈ √ ∞  € £ ¥ µ", 6}, {U" │", 0}});
  text({{U"│ ", 0}, {U"Arrows", 2}, {U"     │ ", 0}, {U"← → ↑ ↓  ◀ ▶  ‣ •  ± ² °", 7}, {U"│", 0}});
  // Pair glyphs: both codes of each pair side by side, from the sets of pair 4.
  codes(U"Pairs     ", {0, 1, 8, 9, 10, 11, 12, 13}, 4, 2);
  // Private-use codes, shown as their hex numbers.
  codes(U"Codes     ", {0x16, 0x17, 0x7F, 0x80, 0x8F, 0xA0, 0xA2, 0xA6, 0xB4, 0xBE}, 8, 1);
  text({{U"┣────────────╋─────────────────────────┫", 0}});
  text({{U"│ ", 0}, {U"0123456789", 9}, {U" │ ", 0}, {U"The quick brown fox jump", 1}, {U"│", 0}});
  text({{U"└────────────┻─────────────────────────┘", 0}});
  for (auto& l : lines) l.resize(40, Word(0x20, 0));

  ScreenSnapshot s;
  s.cols = 40;
  s.tileMode = tileMode;
  s.displayType = kDisplayTypeVga;
  // A kind of one tile row a character (16x32) draws each line once.
  const TileKind* kind = FindTileKind(tileMode);
  const bool tall = kind != nullptr && kind->rowsPerLine == 1;
  for (const auto& l : lines) {
    // Otherwise a text line is two tile rows, the upper halves then the lower.
    s.words.insert(s.words.end(), l.begin(), l.end());
    if (!tall) {
      for (std::uint16_t w : l) s.words.push_back(static_cast<std::uint16_t>(w | 1));
    }
  }
  if (tall) {  // lower halves: shown half a cell up, nothing below
    std::vector<std::uint16_t> l;
    for (char32_t c : std::u32string(U"  lower halves: ")) l.push_back(Word(CodeOf(c), 0));
    for (char32_t c : std::u32string(U"Hgjy┼")) l.push_back(Word(CodeOf(c), 3, true));
    l.push_back(Word(0x20, 0));
    for (int code : {0, 1}) l.push_back(Word(code, 4, true));
    l.resize(40, Word(0x20, 0));
    s.words.insert(s.words.end(), l.begin(), l.end());
  }
  s.rows = static_cast<std::int32_t>(s.words.size() / 40);

  // Colour bytes are %RRGGBBxx. Byte 0 background, byte 1 text, byte 2 pair text.
  auto set = [](std::uint8_t bk, std::uint8_t fg, std::uint8_t pairText) {
    return static_cast<std::uint32_t>(bk | (fg << 8) | (pairText << 16));
  };
  s.colors[0] = set(0x00, 0xA8, 0xF0);   // black, light grey text
  s.colors[2] = set(0x00, 0x3C, 0xF0);   // cyan text
  s.colors[4] = set(0x00, 0xF0, 0xF0);   // yellow text
  s.colors[6] = set(0x0C, 0xFC, 0xF0);   // white on blue
  s.colors[8] = set(0x08, 0xFC, 0xFC);   // pair sets 8 and 9: white on navy, yellow on red
  s.colors[9] = set(0xC0, 0x00, 0xF0);
  s.colors[10] = set(0x00, 0xCC, 0xF0);  // magenta text
  s.colors[12] = set(0x00, 0x30, 0xF0);  // green text
  s.colors[14] = set(0x00, 0xF8, 0xF0);  // bright yellow text
  s.colors[16] = set(0x54, 0xFC, 0xF0);  // white on grey
  s.colors[18] = set(0x00, 0xFC, 0xF0);  // white text
  return s;
}

}  // namespace quorlen1::sample
