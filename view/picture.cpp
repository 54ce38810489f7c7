#include "view/picture.h"

#include <algorithm>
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

int LargestPictureSide() {
  int side = 0;
  // Every tile mode a header can hold: the kinds' rows, and the layout of the
  // modes no board sends, which --accept-any takes.
  for (int mode = 0; mode <= 255; ++mode) {
    // The rows' extent comes from the layout itself: a column of spaces.
    ScreenSnapshot column;
    column.cols = 1;
    column.rows = 255;
    column.tileMode = mode;
    column.words.assign(255, std::uint16_t{0x0020});
    int top = 0, bottom = 0;
    bool first = true;
    LayoutCells(column, [&](const ScreenCell& cell) {
      if (first) top = cell.clipRect.top;
      first = false;
      bottom = cell.clipRect.bottom;
    });
    side = std::max({side, bottom - top, 255 * CellSizeFor(mode).cellWidth});
  }
  return side;
}

int MaxPictureScale() {
  static const int scale = std::min(kLargestScale, kPngSideLimit / std::max(1, LargestPictureSide()));
  return scale;
}

}  // namespace quorlen1
