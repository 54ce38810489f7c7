// What every picture of a captured screen shares, whichever system paints it:
// the area it covers and the colour of pixels no cell paints. The Linux raster
// and the Windows GDI picture use these, so their pictures match in size and frame.
#pragma once
#include "screen/color.h"
#include "screen/snapshot.h"
#include "view/layout.h"

namespace quorlen1 {

// What an untouched dialog shows: the default button-face colour.
constexpr ColorRef kDialogFaceColor = MakeRgb(0xF0, 0xF0, 0xF0);

// The client-area rectangle the cells cover: from the top of the first row's
// rectangles to the bottom of the last row's, cols cells wide. Empty (all zero)
// when rows or cols is 0.
Rect SnapshotArea(const ScreenSnapshot& snap);

// A frame drawn over a picture (the cells of one screen that differ from
// another's): one pixel wide along the edges of rect, inside it, in the
// picture's pixels at scale 1 counted from the area's top-left.
struct PictureFrame {
  Rect rect;
  ColorRef color;
};

// The largest scale a front end offers.
constexpr int kLargestScale = 64;
// PNG's limit on a side of a picture, in pixels (libpng's, below the format's own).
constexpr int kPngSideLimit = 1000000;

// The longest side, in pixels at scale 1, of the picture of any screen a header
// can announce (255 tiles in the larger cells).
int LargestPictureSide();

// The largest scale at which every picture can be written: kLargestScale unless PNG's
// limit comes first.
int MaxPictureScale();

}  // namespace quorlen1
