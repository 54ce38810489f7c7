/*
 * Checks how a screen snapshot is turned into placed cells: cell size by tile mode, text position,
 * clip rectangle, glyph and visiting order. Each layout test builds a uniform screen, changes
 * words where the case needs it, and runs LayoutCells, which hands its cells one at a time to a
 * callback. Expectations come from two sides: formulas over the kTileKinds rows, and a table of
 * literal pixel values that does not depend on those rows. The remaining tests cover empty
 * screens, neighbouring cells, the display type and a 255 by 255 screen.
 */
#include <gtest/gtest.h>

#include <vector>

#include "view/layout.h"

namespace quorlen1 {
namespace {

// Keeps the rule that words holds exactly cols * rows entries, so a zero dimension gives an empty
// vector. The default fill is an ordinary character's lower half, whose text starts above its
// clip.
ScreenSnapshot Snapshot(int cols, int rows, int tileMode, std::uint16_t fill = 0x0041) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.tileMode = tileMode;
  s.displayType = kDisplayTypeVga;
  s.words.assign(static_cast<std::size_t>(cols * rows), fill);
  return s;
}

// Copies each cell in the order the callback receives it, so a test can find a cell at row * cols
// + col.
std::vector<ScreenCell> Cells(const ScreenSnapshot& s) {
  std::vector<ScreenCell> out;
  LayoutCells(s, [&out](const ScreenCell& c) { out.push_back(c); });
  return out;
}

// A failure here is reported at these lines, so callers need a SCOPED_TRACE to tell which case it
// came from.
void ExpectRect(const Rect& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

TEST(CellSize, EachKindItsOwnAndEveryOtherModeTheSixteenLineCell) {
  // The dialog's two cells.
  EXPECT_EQ(CellSizeFor(32).cellWidth, 12);
  EXPECT_EQ(CellSizeFor(32).cellHeight, 18);
  EXPECT_EQ(CellSizeFor(16).cellWidth, 10);
  EXPECT_EQ(CellSizeFor(16).cellHeight, 30);
  // A tile mode is one byte in a reply's header, so this covers every value a board could send; a
  // mode without a row in kTileKinds falls back to 10 x 30.
  for (int mode = 0; mode < 256; ++mode) {
    const TileKind* kind = FindTileKind(mode);
    const CellSize s = CellSizeFor(mode);
    EXPECT_EQ(s.cellWidth, kind != nullptr ? kind->cellWidth : 10) << mode;
    EXPECT_EQ(s.cellHeight, kind != nullptr ? kind->cellHeight : 30) << mode;
  }
}

// What a kind's row says of its rows, whatever its code: a tile row is
// cellHeight / rowsPerLine tall, the first half a cell down; an ordinary
// character fills its tile row, a pair glyph half a cell, and a lower half is
// drawn half a cell higher.
TEST(LayoutCells, EveryTileKindIsLaidOutByItsRow) {
  for (const TileKind& kind : kTileKinds) {
    SCOPED_TRACE(kind.name);
    const int pitch = kind.cellHeight / kind.rowsPerLine;
    const int half = kind.cellHeight / 2;
    // An ordinary character and a pair glyph, each as upper half (even word) and lower half (odd
    // word).
    for (std::uint16_t word : {std::uint16_t{0x0040}, std::uint16_t{0x0041}, std::uint16_t{0x0000},
                               std::uint16_t{0x0001}}) {
      SCOPED_TRACE(word);
      ScreenSnapshot s = Snapshot(2, 4, kind.code, word);
      const auto cells = Cells(s);
      ASSERT_EQ(cells.size(), 8u);
      const bool pair = IsPairGlyphCode(CharCode(word));
      for (const ScreenCell& c : cells) {
        const int top = half + c.row * pitch;
        EXPECT_EQ(c.clipRect.top, top) << "row " << c.row;
        // With 16-line cells half and pitch are both 15, so a pair glyph clips like any other;
        // with 32 they are 9 and 18.
        EXPECT_EQ(c.clipRect.bottom, top + (pair ? half : pitch)) << "row " << c.row;
        EXPECT_EQ(c.yText, IsLowerHalf(word) ? top - half : top) << "row " << c.row;
        EXPECT_EQ(c.clipRect.left, c.col * kind.cellWidth);
        EXPECT_EQ(c.clipRect.right, (c.col + 1) * kind.cellWidth);
      }
    }
  }
}

TEST(LayoutCells, EmptyScreensGiveNoCell) {
  ScreenSnapshot s = Snapshot(0, 5, 16);
  EXPECT_TRUE(Cells(s).empty());
  s = Snapshot(5, 0, 32);
  EXPECT_TRUE(Cells(s).empty());
  // rows non-zero but cols 0: words is empty, and nothing reads it.
  s.cols = 0;
  s.rows = 200;
  s.words.clear();
  EXPECT_TRUE(Cells(s).empty());
}

TEST(LayoutCells, PlacesCellsInBothGeometries) {
  struct Case {
    int tileMode, row, col;
    std::uint16_t word;
    int x, yText, left, top, right, bottom;
  };
  // For mode 16, row 2, col 3: x is 3 * 10 = 30 and top is 15 + 2 * 15 = 45; a lower half moves
  // yText to 30 but leaves the clip at 45.
  const Case cases[] = {
      {16, 0, 0, 0x0040, 0, 15, 0, 15, 10, 30},
      {32, 0, 0, 0x0040, 0, 9, 0, 9, 12, 27},
      {16, 2, 3, 0x0040, 30, 45, 30, 45, 40, 60},
      {16, 2, 3, 0x0041, 30, 30, 30, 45, 40, 60},  // lower half: half a cell higher
      {32, 1, 2, 0x0041, 24, 18, 24, 27, 36, 45},  // ordinary, lower half
      {32, 1, 2, 0x0040, 24, 27, 24, 27, 36, 45},
      {32, 1, 2, 0x0001, 24, 18, 24, 27, 36, 36},  // pair glyph: half-height clip
      {32, 1, 2, 0x0000, 24, 27, 24, 27, 36, 36},
      {16, 1, 2, 0x0001, 20, 15, 20, 30, 30, 45},  // pair glyph, 16-line: same as ordinary
      {16, 0, 4, 0x0041, 40, 0, 40, 15, 50, 30},   // row 0, lower half: yText 0
      {32, 0, 4, 0x0041, 48, 0, 48, 9, 60, 27},
      {0, 2, 3, 0x0040, 30, 45, 30, 45, 40, 60},   // other modes lay out as 16
      {17, 2, 3, 0x0040, 30, 45, 30, 45, 40, 60},
      {255, 2, 3, 0x0040, 30, 45, 30, 45, 40, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.tileMode << " r" << c.row << " c"
                                      << c.col << " w" << c.word);
    ScreenSnapshot s = Snapshot(6, 3, c.tileMode, 0x0020);
    s.words[static_cast<std::size_t>(c.row * 6 + c.col)] = c.word;
    const auto cells = Cells(s);
    // Must be fatal, since the lookup below would otherwise index past a short vector.
    ASSERT_EQ(cells.size(), 18u);
    const ScreenCell& cell = cells[static_cast<std::size_t>(c.row * 6 + c.col)];
    EXPECT_EQ(cell.row, c.row);
    EXPECT_EQ(cell.col, c.col);
    EXPECT_EQ(cell.x, c.x);
    EXPECT_EQ(cell.yText, c.yText);
    ExpectRect(cell.clipRect, c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(cell.glyph.codePoint, SelectGlyph(c.word, s.colors).codePoint);
  }
}

TEST(LayoutCells, RowsAbutAndIndexIsRowMajor) {
  std::vector<int> modes = {0, 17};  // modes no board sends
  for (const TileKind& kind : kTileKinds) modes.push_back(kind.code);
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    // The word has to be an ordinary one: in mode 32 a pair glyph's clip is 9 of the 18 pixels,
    // and rows would not meet.
    const ScreenSnapshot s = Snapshot(7, 5, mode, 0x0040);
    const auto cells = Cells(s);
    ASSERT_EQ(cells.size(), 35u);
    const CellSize size = CellSizeFor(mode);
    for (std::size_t n = 0; n < cells.size(); ++n) {
      const ScreenCell& c = cells[n];
      EXPECT_EQ(c.index, static_cast<int>(n));
      EXPECT_EQ(c.row, static_cast<int>(n) / 7);
      EXPECT_EQ(c.col, static_cast<int>(n) % 7);
      EXPECT_EQ(c.x, c.col * size.cellWidth);
      if (c.col > 0) {
        EXPECT_EQ(c.clipRect.left, cells[n - 1].clipRect.right);
      }
      if (c.row > 0) {
        EXPECT_EQ(c.clipRect.top, cells[n - 7].clipRect.bottom);
      }
    }
  }
}

TEST(LayoutCells, DisplayTypeChangesNothing) {
  ScreenSnapshot a = Snapshot(4, 4, 32);
  // The multiplier is odd, so the 16 words all differ and alternate between even and odd, mixing
  // upper and lower halves.
  for (std::size_t i = 0; i < a.words.size(); ++i) a.words[i] = static_cast<std::uint16_t>(i * 2654435761u);
  ScreenSnapshot b = a;
  b.displayType = 0;
  const auto ca = Cells(a), cb = Cells(b);
  ASSERT_EQ(ca.size(), cb.size());
  for (std::size_t i = 0; i < ca.size(); ++i) {
    EXPECT_EQ(ca[i].yText, cb[i].yText);
    EXPECT_EQ(ca[i].clipRect.bottom, cb[i].clipRect.bottom);
    EXPECT_EQ(ca[i].glyph.codePoint, cb[i].glyph.codePoint);
  }
}

TEST(LayoutCells, LargestScreenIsLaidOutWithoutReadingPastTheWords) {
  ScreenSnapshot s = Snapshot(255, 255, 32, 0x0041);
  s.words.shrink_to_fit();  // so a read past the end is a sanitizer finding
  int count = 0;
  ScreenCell last{};
  // Counts and keeps only the last cell instead of storing all 255 * 255 = 65025.
  LayoutCells(s, [&](const ScreenCell& c) {
    ++count;
    last = c;
  });
  EXPECT_EQ(count, 65025);
  // The last column is 254, so x is 254 * 12.
  EXPECT_EQ(last.x, 3048);
  EXPECT_EQ(last.clipRect.right, 12 * 255);
  EXPECT_EQ(last.clipRect.top, 18 * 254 + 9);
}

}  // namespace
}  // namespace quorlen1
