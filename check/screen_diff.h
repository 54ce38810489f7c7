// Two screens compared cell by cell (--diff, Screen.diff): which cells differ
// in glyph, half or colours, said as a check's difference says it, and where
// to outline them on the second screen's picture.
//
// Rows are tile rows as everywhere; each differing cell is listed under the
// second screen's text line, with both screens' text of that tile row and the
// differing columns marked below. Screens of another geometry (columns, rows,
// display type or tile mode) differ for that alone: the cells both have are
// still compared, and those of the second that the first lacks are counted.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "check/expectation.h"
#include "screen/glyph.h"
#include "screen/snapshot.h"
#include "view/layout.h"
#include "view/picture.h"

namespace quorlen1 {

// One cell that differs between the screens, on both.
struct ScreenCellDifference {
  int row = 0, col = 0;
  int line = 0;  // the second screen's text line (--text) of the tile row
  GlyphChoice first, second;
  bool onFirst = true;  // false: the first screen has no cell there
};

struct ScreenDifference {
  bool sameGeometry = true;
  // The differing cells of the first kListedLines text lines that differ (as a
  // check lists them), in order; then how many more.
  std::vector<ScreenCellDifference> cells;
  int linesNotListed = 0, cellsNotListed = 0;
  int differing = 0;   // every cell the screens both have that differs
  int colorsOnly = 0;  // of them, those whose glyph and half agree
  int onSecondOnly = 0;  // cells of the second screen the first has none of
  int onFirstOnly = 0;
  // The second screen's cells that differ or that the first lacks, one a tile
  // (row * cols + col): what its picture outlines.
  std::vector<bool> marked;
  bool same() const { return sameGeometry && differing == 0; }
};

ScreenDifference CompareScreens(const ScreenSnapshot& first, const ScreenSnapshot& second);

// "40 x 30 tiles, VGA, 16x16".
std::string GeometryText(const ScreenSnapshot& snap);

// Empty when the screens are the same; else, lines ended by '\n': the geometry
// when it differs, then for each listed line both screens' text (named by
// firstName and secondName), the differing columns marked below, a column
// whose glyphs look alike by its code points, a column whose half or colours
// differ with both; then how many more lines differ, and the cells of one
// screen only.
std::string ScreenDifferenceText(const ScreenSnapshot& first, const ScreenSnapshot& second,
                                 const ScreenDifference& difference, const std::string& firstName,
                                 const std::string& secondName);

// The cells of snap that a check's comparison with a golden found differing
// (those it lists), each in every tile row of its line of the rendition (a
// 16x16 character's two): what a picture of the check outlines.
std::vector<bool> MarkedCells(const ScreenSnapshot& snap, const Comparison& comparison);

// A frame for each marked cell of snap, on that cell's own edge pixels, in a
// colour that stands out from its background.
std::vector<PictureFrame> FramesOf(const ScreenSnapshot& snap, const std::vector<bool>& marked);

// The colour a frame takes over a cell of background bk: the one of magenta
// and green furthest from it.
ColorRef FrameColorFor(ColorRef bk);

}  // namespace quorlen1
