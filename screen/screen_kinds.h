// The kinds of screen a board sends, as data: its display types (the monitor's
// picture) and its tile modes (the tile's pixel size). What a board can send is
// read from these tables; the exchange's status line and the layout keep their
// own fixed rules for every other value (view/layout.h: kOtherTileLayout).
#pragma once
#include <array>
#include <cstdint>

#include "screen/snapshot.h"

namespace quorlen1 {

struct DisplayKind {
  int code;           // header byte 0
  const char* name;   // "VGA"
  int width;          // the picture in pixels
  int height;
};

// How the text rendition folds a tile kind's rows into lines.
enum class TextFold : std::uint8_t {
  None,    // one line a tile row
  Halves,  // a row of lower halves (word bit 0) of the codes of the upper-half
           // row above it joins that row's line, which shows the upper halves
};

// Everything the layout, the text rendition and the emulated board read of a tile
// mode. The layout steps cellHeight / rowsPerLine down a tile row, the first row
// half a cell down; an ordinary character is clipped to its tile row, a pair
// glyph to half a cell.
struct TileKind {
  int code;           // header byte 1
  const char* name;   // "16x16"
  int width;          // a tile in pixels
  int height;
  int rowsPerLine;    // tile rows a character takes: 16x16 tiles draw it as two halves
  int cellWidth;      // the layout's character cell on the PC, in pixels
  int cellHeight;
  TextFold fold;
};

inline constexpr std::array<DisplayKind, 2> kDisplayKinds{{
    {kDisplayTypeVga, "VGA", 640, 480},
    {kDisplayTypeXga, "XGA", 1024, 768},
}};

// A new tile mode is one row here; every reader takes it from the row.
inline constexpr std::array kTileKinds{
    TileKind{kTileMode16, "16x16", 16, 16, 2, 10, 30, TextFold::Halves},
    TileKind{kTileMode32, "16x32", 16, 32, 1, 12, 18, TextFold::None},
};

// A word has one lower-half bit, so a character is one tile row or two halves,
// and only halves can fold.
constexpr bool TileKindsHold() {
  for (const TileKind& k : kTileKinds) {
    if (k.rowsPerLine != 1 && k.rowsPerLine != 2) return false;
    if (k.fold == TextFold::Halves && k.rowsPerLine != 2) return false;
    if (k.cellWidth <= 0 || k.cellHeight <= 0 || k.width <= 0 || k.height <= 0) return false;
  }
  return true;
}
static_assert(TileKindsHold(), "a tile kind's row the layout cannot draw");

// The entry for a header byte, or null for a value no board sends.
constexpr const DisplayKind* FindDisplayKind(int code) {
  for (const DisplayKind& k : kDisplayKinds) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

constexpr const TileKind* FindTileKind(int code) {
  for (const TileKind& k : kTileKinds) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

// The most whole tiles of a tile kind that a display's picture holds.
struct TileGrid {
  int cols;
  int rows;
};
constexpr TileGrid WholeTiles(const DisplayKind& display, const TileKind& tile) {
  return {display.width / tile.width, display.height / tile.height};
}

}  // namespace quorlen1
