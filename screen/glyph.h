// Which glyph of the device font a screen word shows, and in which colours.
#pragma once
#include <array>
#include <cstdint>

#include "screen/color.h"
#include "screen/screen_word.h"
#include "screen/snapshot.h"

namespace quorlen1 {

// Device character code -> UTF-16 code unit of the device font. No entry is 0.
extern const std::array<char16_t, 256> GlyphMap;

enum class GlyphKind : std::uint8_t { Ordinary, PairGlyph };

struct GlyphChoice {
  GlyphKind kind = GlyphKind::Ordinary;
  char16_t codePoint = 0;  // exactly one code unit, never 0
  ColorRef bkColor = 0;
  ColorRef textColor = 0;
  bool lowerHalf = false;
};

// The four character pairs 0/1, 8/9, 10/11 and 12/13 are drawn as one fixed glyph
// each: the GlyphMap entry of the pair's odd code. Membership depends on bits 7..1.
constexpr bool IsPairGlyphCode(int charCode) {
  const int even = charCode & 0xFE;
  return even == 0x00 || even == 0x08 || even == 0x0A || even == 0x0C;
}

constexpr char16_t PairGlyphCodePoint(int charCode) {
  return static_cast<char16_t>(0xF000 + (charCode & 0xFE) + 1);
}

// Pure: reads only w and colors.
inline GlyphChoice SelectGlyph(std::uint16_t w, const std::array<std::uint32_t, kColorSetCount>& colors) {
  GlyphChoice g;
  const int c = CharCode(w);
  std::uint32_t set;
  std::uint8_t textByte;
  if (IsPairGlyphCode(c)) {
    g.kind = GlyphKind::PairGlyph;
    g.codePoint = PairGlyphCodePoint(c);
    set = colors[static_cast<unsigned>(ColorSet(w))];
    textByte = ColorSetByte(set, 2);
  } else {
    g.kind = GlyphKind::Ordinary;
    g.codePoint = GlyphMap[static_cast<unsigned>(c)];
    // Ordinary characters always take the even set of the pair, whatever the member bit.
    set = colors[static_cast<unsigned>(2 * ColorPair(w))];
    textByte = ColorSetByte(set, 1);
  }
  g.bkColor = ColorByteToRgb(ColorSetByte(set, 0));
  g.textColor = ColorByteToRgb(textByte);
  g.lowerHalf = IsLowerHalf(w);
  return g;
}

}  // namespace quorlen1
