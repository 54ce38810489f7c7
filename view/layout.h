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

// The tile kind's cell (12 x 18 for tile mode 32, 10 x 30 for 16), and 10 x 30
// for every tile mode no board sends (0, 17, ...). cellHeight is also the
// character height asked of the screen font.
constexpr CellSize CellSizeFor(int tileMode) {
  const TileKind* kind = FindTileKind(tileMode);
  return kind != nullptr ? CellSize{kind->cellWidth, kind->cellHeight} : CellSize{10, 30};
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
  const CellSize size = CellSizeFor(snap.tileMode);
  const bool tall = snap.tileMode == kTileMode32;
  const std::int32_t halfHeight = size.cellHeight / 2;
  const std::uint16_t* word = snap.words.data();
  ScreenCell cell{};
  cell.index = 0;
  for (std::int32_t row = 0; row < snap.rows; ++row) {
    // 16-line tiles: every row is half a character cell; the first row starts one
    // half down. 32-line tiles: a whole cell per row, starting half a cell down.
    const std::int32_t yRow = tall ? ((2 * row + 1) * size.cellHeight) / 2
                                   : ((row + 1) * size.cellHeight) / 2;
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
      cell.clipRect.bottom = (tall && cell.glyph.kind == GlyphKind::Ordinary)
                                 ? yRow + size.cellHeight
                                 : yRow + halfHeight;
      visit(static_cast<const ScreenCell&>(cell));
      ++cell.index;
      x += size.cellWidth;
    }
  }
}

}  // namespace quorlen1
