// Where each screen word is drawn: plain integer geometry in client-area pixels,
// origin top-left, y down. Rectangles are left, top, right, bottom with right and
// bottom exclusive.
#pragma once
#include <cstddef>
#include <cstdint>

#include "screen/glyph.h"
#include "screen/screen_kinds.h"
#include "screen/snapshot.h"

namespace quorlen1 {

struct CellSize {
  std::int32_t cellWidth;
  std::int32_t cellHeight;
};

// What the layout reads of a tile mode: its kind's row, or for a mode no board
// sends (0, 17, ...) the 16-line geometry, as the dialog draws it.
struct TileLayout {
  std::int32_t cellWidth;
  std::int32_t cellHeight;
  std::int32_t rowsPerLine;
};

inline constexpr TileLayout kOtherTileLayout{10, 30, 2};

constexpr TileLayout TileLayoutFor(int tileMode) {
  const TileKind* kind = FindTileKind(tileMode);
  return kind != nullptr ? TileLayout{kind->cellWidth, kind->cellHeight, kind->rowsPerLine} : kOtherTileLayout;
}

// The tile kind's cell (12 x 18 for tile mode 32, 10 x 30 for 16), and 10 x 30
// for every tile mode no board sends. cellHeight is also the character height
// asked of the screen font.
constexpr CellSize CellSizeFor(int tileMode) {
  const TileLayout layout = TileLayoutFor(tileMode);
  return CellSize{layout.cellWidth, layout.cellHeight};
}

struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

struct ScreenCell {
  std::int32_t index;  // row * cols + col
  std::int32_t row;
  std::int32_t col;
  GlyphChoice glyph;
  std::int32_t x;      // left edge, and x of the text origin
  std::int32_t yText;  // top of the glyph's character cell
  Rect clipRect;
};

// Hands every cell of the snapshot to visit(const ScreenCell&), in index order, one
// at a time; nothing is kept between cells. No cell when rows or cols is 0.
// Requires words.size() >= cols * rows and reads no word past cols * rows.
template <typename Visitor>
void LayoutCells(const ScreenSnapshot& snap, Visitor&& visit) {
  if (snap.rows <= 0 || snap.cols <= 0) return;
  const TileLayout layout = TileLayoutFor(snap.tileMode);
  const CellSize size{layout.cellWidth, layout.cellHeight};
  const std::int32_t perLine = layout.rowsPerLine;
  const std::int32_t halfHeight = size.cellHeight / 2;
  // A tile row of an ordinary character: all of its cell, or its half.
  const std::int32_t rowHeight = size.cellHeight / perLine;
  const std::uint16_t* word = snap.words.data();
  ScreenCell cell{};
  cell.index = 0;
  for (std::int32_t row = 0; row < snap.rows; ++row) {
    // Every tile row is 1 / perLine of a character cell, the first starting half a
    // cell down: 16-line tiles step half a cell, 32-line tiles a whole one.
    const std::int32_t yRow = ((2 * row + perLine) * size.cellHeight) / (2 * perLine);
    cell.row = row;
    std::int32_t x = 0;
    for (std::int32_t col = 0; col < snap.cols; ++col, ++word) {
      cell.col = col;
      cell.glyph = SelectGlyph(*word, snap.colors);
      cell.x = x;
      cell.yText = cell.glyph.lowerHalf ? yRow - halfHeight : yRow;
      cell.clipRect.left = x;
      cell.clipRect.top = yRow;
      cell.clipRect.right = x + size.cellWidth;
      // A pair glyph always shows half a cell.
      cell.clipRect.bottom = yRow + (cell.glyph.kind == GlyphKind::Ordinary ? rowHeight : halfHeight);
      visit(static_cast<const ScreenCell&>(cell));
      ++cell.index;
      x += size.cellWidth;
    }
  }
}

}  // namespace quorlen1
