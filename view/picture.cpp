#include "view/picture.h"

#include <cstdint>

namespace quorlen1 {

Rect SnapshotArea(const ScreenSnapshot& snap) {
  if (snap.rows <= 0 || snap.cols <= 0) return {0, 0, 0, 0};
  // Lay out one column of ordinary characters (a space, whose rectangle is the
  // tallest a row has) so the rows' extent comes from the layout itself.
  ScreenSnapshot column;
  column.cols = 1;
  column.rows = snap.rows;
  column.tileMode = snap.tileMode;
  column.words.assign(static_cast<std::size_t>(snap.rows), std::uint16_t{0x0020});
  Rect area{0, 0, 0, 0};
  bool first = true;
  LayoutCells(column, [&](const ScreenCell& cell) {
    if (first) area.top = cell.clipRect.top;
    first = false;
    area.bottom = cell.clipRect.bottom;
  });
  area.right = snap.cols * CellSizeFor(snap.tileMode).cellWidth;
  return area;
}

}  // namespace quorlen1
