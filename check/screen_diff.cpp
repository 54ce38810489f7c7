/*
 * Compares two screens tile by tile and turns the result into text or into frames for a picture.
 * CompareScreens walks the second screen, looks up both glyphs and fills a ScreenDifference with
 * the listed cells, the counts and the marks. ScreenDifferenceText words that result and needs the
 * same two screens in the same order, as it reads their rows again. MarkedCells makes marks of the
 * same layout from a check, and FramesOf turns marks into rectangles. Marks fit only the screen
 * they were made for, since their index is row * cols + col.
 */
#include "check/screen_diff.h"

#include <algorithm>

#include "check/cells_table.h"
#include "check/expectation.h"
#include "screen/screen_kinds.h"
#include "view/picture.h"
#include "view/text_rendition.h"

namespace quorlen1 {
namespace {

// row and col must lie on snap; the callers see to that. Comparing the selected glyph and not the
// tile word makes two screens alike when they keep the same colours in different sets.
GlyphChoice At(const ScreenSnapshot& snap, int row, int col) {
  return SelectGlyph(snap.words[static_cast<std::size_t>(row) * static_cast<std::size_t>(snap.cols) +
                                static_cast<std::size_t>(col)],
                     snap.colors);
}

bool SameGlyph(const GlyphChoice& a, const GlyphChoice& b) {
  return a.codePoint == b.codePoint && a.lowerHalf == b.lowerHalf;
}
bool SameColors(const GlyphChoice& a, const GlyphChoice& b) {
  return a.textColor == b.textColor && a.bkColor == b.bkColor;
}

// One code point a tile, so a position in the text is a column. Blanks at the end are dropped, and
// a row off the screen gives an empty text.
std::u32string RowGlyphs(const ScreenSnapshot& snap, int row) {
  std::u32string text;
  if (row < 0 || row >= snap.rows) return text;
  for (int c = 0; c < snap.cols; ++c) text += At(snap, row, c).codePoint;
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

// Counts code points, not bytes, so a name with accented letters still lines up. width must be no
// less than the name's own length, or the unsigned subtraction wraps.
std::string Padded(const std::string& name, std::size_t width) {
  return name + std::string(width - DecodeUtf8(name).size(), ' ');
}

std::string Colors(const GlyphChoice& g) { return HexColor(g.textColor) + " on " + HexColor(g.bkColor); }
std::string Half(const GlyphChoice& g) { return g.lowerHalf ? "lower half" : "upper half"; }

}  // namespace

std::string GeometryText(const ScreenSnapshot& snap) {
  const DisplayKind* display = FindDisplayKind(snap.displayType);
  const TileKind* tile = FindTileKind(snap.tileMode);
  return std::to_string(snap.cols) + " x " + std::to_string(snap.rows) + " tiles, " +
         (display != nullptr ? std::string(display->name) : "display type " + std::to_string(snap.displayType)) +
         ", " + (tile != nullptr ? std::string(tile->name) : "tile mode " + std::to_string(snap.tileMode));
}

ScreenDifference CompareScreens(const ScreenSnapshot& first, const ScreenSnapshot& second) {
  ScreenDifference d;
  d.sameGeometry = first.cols == second.cols && first.rows == second.rows &&
                   first.displayType == second.displayType && first.tileMode == second.tileMode;
  const int rows = std::max(0, second.rows), cols = std::max(0, second.cols);
  // Sized by the second screen alone, since its picture is the one outlined; cells that only the
  // first has get no mark.
  d.marked.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), false);
  const std::vector<int> lineOf = TextLineOfRows(second);
  int listedLines = 0, lastLine = -1;
  bool lastListed = false;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const bool onFirst = r < first.rows && c < first.cols;
      ScreenCellDifference cell;
      cell.row = r;
      cell.col = c;
      cell.line = lineOf[static_cast<std::size_t>(r)];
      cell.second = At(second, r, c);
      cell.onFirst = onFirst;
      if (onFirst) {
        cell.first = At(first, r, c);
        // Equal cells leave here, before any count or mark.
        if (SameGlyph(cell.first, cell.second) && SameColors(cell.first, cell.second)) continue;
        ++d.differing;
        if (SameGlyph(cell.first, cell.second)) ++d.colorsOnly;
      } else {
        ++d.onSecondOnly;
      }
      d.marked[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] = true;
      if (!onFirst) continue;  // counted, and outlined; no text of the first to show
      // Listed by text line: the first kListedLines lines that differ.
      if (cell.line != lastLine) {
        lastLine = cell.line;
        lastListed = listedLines < kListedLines;
        if (lastListed) {
          ++listedLines;
        } else {
          ++d.linesNotListed;
        }
      }
      if (lastListed) {
        d.cells.push_back(cell);
      } else {
        ++d.cellsNotListed;
      }
    }
  }
  // Cells of the first screen beyond the second's rows or columns.
  const long long firstCells = static_cast<long long>(std::max(0, first.rows)) * std::max(0, first.cols);
  const long long shared = static_cast<long long>(std::min(std::max(0, first.rows), rows)) *
                           std::min(std::max(0, first.cols), cols);
  // With a first screen of 80 x 30 and a second of 40 x 60, the first has 2400 cells and the
  // shared corner 40 x 30 = 1200, which leaves 1200 on the first only.
  d.onFirstOnly = static_cast<int>(firstCells - shared);
  return d;
}

std::string ScreenDifferenceText(const ScreenSnapshot& first, const ScreenSnapshot& second,
                                 const ScreenDifference& d, const std::string& firstName,
                                 const std::string& secondName) {
  if (d.same()) return "";
  std::string out;
  if (!d.sameGeometry) {
    out += "the geometry differs: " + firstName + " is " + GeometryText(first) + ", " + secondName + " " +
           GeometryText(second) + "\n";
  }
  const std::size_t width = std::max(DecodeUtf8(firstName).size(), DecodeUtf8(secondName).size());
  // Two blanks, the padded name and ": " stand before each text, which is 4 + width, so the marks
  // begin under column 0.
  const std::string margin(4 + width, ' ');
  // Relies on the cells of a text line standing together in d.cells. The inner loop takes at least
  // the head itself, so k moves on in each round.
  for (std::size_t k = 0; k < d.cells.size();) {
    // One block a text line of the second screen, the text of its first tile
    // row that differs.
    std::size_t j = k;
    std::vector<int> cols;
    const ScreenCellDifference& head = d.cells[k];
    while (j < d.cells.size() && d.cells[j].line == head.line) {
      // A line made of two tile rows can bring the same column twice; it is named and marked once.
      if (std::find(cols.begin(), cols.end(), d.cells[j].col) == cols.end()) cols.push_back(d.cells[j].col);
      ++j;
    }
    std::sort(cols.begin(), cols.end());
    // After the sort the last column is the greatest. Columns 3 and 5 give six characters with '^'
    // at positions 3 and 5.
    std::string marks(static_cast<std::size_t>(cols.back()) + 1, ' ');
    for (int c : cols) marks[static_cast<std::size_t>(c)] = '^';
    out += "row " + std::to_string(head.row) + " (text line " + std::to_string(head.line) + "), column" +
           (cols.size() > 1 ? "s " : " ") + Columns(cols) + ":\n";
    out += "  " + Padded(firstName, width) + ": " + PrintedText(RowGlyphs(first, head.row)) + "\n";
    out += "  " + Padded(secondName, width) + ": " + PrintedText(RowGlyphs(second, head.row)) + "\n";
    out += margin + marks + "\n";
    // A folded character's two tile rows that differ alike are said once.
    std::vector<const ScreenCellDifference*> said;
    for (std::size_t i = k; i < j; ++i) {
      const ScreenCellDifference& c = d.cells[i];
      // The halves themselves are not compared, only whether they agree between the screens: a
      // character's top row is upper on both and its bottom row lower on both, and these two
      // should count as alike.
      const auto alike = [&c](const ScreenCellDifference* o) {
        return o->col == c.col && o->first.codePoint == c.first.codePoint &&
               o->second.codePoint == c.second.codePoint && SameColors(o->first, c.first) &&
               SameColors(o->second, c.second) &&
               (o->first.lowerHalf == o->second.lowerHalf) == (c.first.lowerHalf == c.second.lowerHalf);
      };
      if (std::any_of(said.begin(), said.end(), alike)) continue;
      said.push_back(&c);
      const std::string where = "    row " + std::to_string(c.row) + " column " + std::to_string(c.col) + ": ";
      const GlyphChoice& a = c.first;
      const GlyphChoice& b = c.second;
      // Glyphs that print differently are already visible in the two texts above, so only those
      // that print the same are named by code point.
      if (a.codePoint != b.codePoint &&
          PrintedText(std::u32string(1, a.codePoint)) == PrintedText(std::u32string(1, b.codePoint))) {
        out += where + firstName + " " + CodePointName(a.codePoint) + ", " + secondName + " " +
               CodePointName(b.codePoint) + ": they look alike\n";
      }
      if (a.codePoint == b.codePoint && a.lowerHalf != b.lowerHalf) {
        out += where + firstName + " the " + Half(a) + ", " + secondName + " the " + Half(b) + "\n";
      }
      // Can follow one of the lines above for the same cell; "(colours only)" is added when glyph
      // and half agree.
      if (!SameColors(a, b)) {
        out += where + firstName + " " + Colors(a) + ", " + secondName + " " + Colors(b) +
               (SameGlyph(a, b) ? " (colours only)" : "") + "\n";
      }
    }
    k = j;
  }
  if (d.linesNotListed > 0) {
    out += "and " + std::to_string(d.linesNotListed) +
           (d.linesNotListed == 1 ? " more line differs (" : " more lines differ (") +
           std::to_string(d.cellsNotListed) + (d.cellsNotListed == 1 ? " cell)" : " cells)") + ", not shown\n";
  }
  if (d.onSecondOnly > 0) {
    out += std::to_string(d.onSecondOnly) + (d.onSecondOnly == 1 ? " cell" : " cells") + " of " + secondName +
           (d.onSecondOnly == 1 ? " is" : " are") + " not on " + firstName + "\n";
  }
  if (d.onFirstOnly > 0) {
    out += std::to_string(d.onFirstOnly) + (d.onFirstOnly == 1 ? " cell" : " cells") + " of " + firstName +
           (d.onFirstOnly == 1 ? " is" : " are") + " not on " + secondName + "\n";
  }
  return out;
}

std::vector<bool> MarkedCells(const ScreenSnapshot& snap, const Comparison& comparison) {
  const int cols = std::max(0, snap.cols);
  std::vector<bool> marked(static_cast<std::size_t>(std::max(0, snap.rows)) * static_cast<std::size_t>(cols), false);
  // Folded with the tiles value of the comparison, so that the lines group the tile rows as the
  // check did.
  const std::vector<TextLine> lines = TextLines(snap, comparison.tiles);
  for (const CellDifference& d : comparison.cells) {
    // A negative row stands for a cell off the screen, which has no tile to mark.
    if (d.row < 0 || d.col < 0 || d.col >= cols) continue;
    // The line that shows the cell's tile row, and so every row of it.
    for (const TextLine& line : lines) {
      if (std::find(line.tileRows.begin(), line.tileRows.end(), d.row) == line.tileRows.end()) continue;
      for (int r : line.tileRows) {
        marked[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(d.col)] = true;
      }
      break;
    }
  }
  return marked;
}

// Compares squared distances in RGB. Over white, magenta is 65025 away and green 130050, so the
// frame is green; over black it is the other way round and the frame is magenta. A tie goes to
// magenta.
ColorRef FrameColorFor(ColorRef bk) {
  const auto distance = [bk](ColorRef c) {
    const int r = RedOf(c) - RedOf(bk), g = GreenOf(c) - GreenOf(bk), b = BlueOf(c) - BlueOf(bk);
    return r * r + g * g + b * b;
  };
  constexpr ColorRef kMagenta = MakeRgb(0xFF, 0x00, 0xFF), kGreen = MakeRgb(0x00, 0xFF, 0x00);
  return distance(kMagenta) >= distance(kGreen) ? kMagenta : kGreen;
}

std::vector<PictureFrame> FramesOf(const ScreenSnapshot& snap, const std::vector<bool>& marked) {
  std::vector<PictureFrame> frames;
  const Rect area = SnapshotArea(snap);
  LayoutCells(snap, [&](const ScreenCell& c) {
    const auto i = static_cast<std::size_t>(c.index);
    // A vector shorter than the screen, or an empty one, leaves the cells beyond its end without a
    // frame.
    if (i >= marked.size() || !marked[i]) return;
    // Moves the rectangle to the origin of the snapshot's area: with area.left at 100, a cell from
    // 116 to 132 gets a frame from 16 to 32.
    const Rect r{c.clipRect.left - area.left, c.clipRect.top - area.top, c.clipRect.right - area.left,
                 c.clipRect.bottom - area.top};
    // A cell clipped away to no width or height has no edge pixels to draw on.
    if (r.right <= r.left || r.bottom <= r.top) return;
    frames.push_back(PictureFrame{r, FrameColorFor(c.glyph.bkColor)});
  });
  return frames;
}

}  // namespace quorlen1
