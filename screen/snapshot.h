// The captured screen: the board's screen size in tiles, its display type and tile
// mode, one 16-bit word per tile (row-major) and its table of 64 colour sets.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace quorlen1 {

// Display-type and tile-mode codes as the board sends them.
constexpr int kDisplayTypeVga = 86;  // 'V'
constexpr int kDisplayTypeXga = 88;  // 'X'
constexpr int kTileMode16 = 16;      // 16 x 16 pixel tiles
constexpr int kTileMode32 = 32;      // 16 x 32 pixel tiles

constexpr int kColorSetCount = 64;
constexpr int kMaxTiles = 255 * 255;

// A plain record; whoever fills it keeps words.size() == cols * rows whenever it is
// read. cols and rows are 0 (and words empty) until a capture has filled them; the
// other fields hold no meaning in that state. Each of the first four fields holds
// one unsigned header byte, 0..255.
struct ScreenSnapshot {
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  std::int32_t displayType = 0;
  std::int32_t tileMode = 0;
  // Resizing keeps the words below the smaller length and zeroes added words.
  std::vector<std::uint16_t> words;
  std::array<std::uint32_t, kColorSetCount> colors{};
};

}  // namespace quorlen1
