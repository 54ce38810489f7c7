// What a 16-bit screen word says.
//
//   bits 15..11  colour pair p: colour sets 2p (even) and 2p + 1 (odd)
//   bit  10      member bit: odd member of the character pair; also the low bit
//                of the colour-set number
//   bits  9..8   pixel pointer, not read
//   bits  7..1   character pair q: codes 2q and 2q + 1
//   bit   0      lower half: the pointer lies 64 bytes into the character, so a
//                16-line tile shows the lower half of a 32-line character
#pragma once
#include <cstdint>

namespace quorlen1 {

constexpr int CharCode(std::uint16_t w) { return (w & 0xFE) + ((w >> 10) & 1); }
constexpr int ColorPair(std::uint16_t w) { return w >> 11; }
constexpr int ColorSet(std::uint16_t w) { return w >> 10; }
constexpr bool IsLowerHalf(std::uint16_t w) { return (w & 1) != 0; }

}  // namespace quorlen1
