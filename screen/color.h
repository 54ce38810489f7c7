// Colours as the window system's COLORREF: red in bits 7..0, green in 15..8,
// blue in 23..16, bits 31..24 zero. The Windows build hands these values to GDI
// unchanged, so the layout must never differ from COLORREF's.
#pragma once
#include <cstdint>

namespace quorlen1 {

using ColorRef = std::uint32_t;

constexpr ColorRef MakeRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<ColorRef>(red) | (static_cast<ColorRef>(green) << 8) |
         (static_cast<ColorRef>(blue) << 16);
}
constexpr std::uint8_t RedOf(ColorRef c) { return static_cast<std::uint8_t>(c & 0xFFu); }
constexpr std::uint8_t GreenOf(ColorRef c) { return static_cast<std::uint8_t>((c >> 8) & 0xFFu); }
constexpr std::uint8_t BlueOf(ColorRef c) { return static_cast<std::uint8_t>((c >> 16) & 0xFFu); }

// One colour byte of a colour set, %RRGGBBxx: each 2-bit channel v becomes v * 85,
// so the four levels are 0, 85, 170 and 255. Bits 1..0 are not read.
constexpr ColorRef ColorByteToRgb(std::uint8_t b) {
  const unsigned red = ((b >> 6) & 3u) * 85u;
  const unsigned green = ((b >> 4) & 3u) * 85u;
  const unsigned blue = ((b >> 2) & 3u) * 85u;
  return red | (green << 8) | (blue << 16);
}

// Byte i (0..3) of a colour-set long: 0 background, 1 ordinary text, 2 pair-glyph
// text, 3 unused.
constexpr std::uint8_t ColorSetByte(std::uint32_t colorSet, unsigned i) {
  return static_cast<std::uint8_t>((colorSet >> (8u * i)) & 0xFFu);
}

}  // namespace quorlen1
