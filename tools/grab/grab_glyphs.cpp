#include "tools/grab/grab_glyphs.h"

#include <cstdint>

namespace quorlen1::grab {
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
static_assert(sizeof kNearest / sizeof kNearest[0] == 56, "one entry per private-use glyph");

}  // namespace

char16_t NearestGlyph(char16_t codePoint) {
  if (codePoint < 0xF000 || codePoint > 0xF0FF) return codePoint;
  for (const Nearest& n : kNearest) {
    if (0xF000 + n.code == codePoint) return n.shown;
  }
  return u'\uFFFD';
}

}  // namespace quorlen1::grab
