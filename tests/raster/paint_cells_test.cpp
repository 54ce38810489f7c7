// The paint of a whole snapshot holds to the straightforward paint it stands for:
// every cell drawn in layout order onto a face-coloured picture through the
// surface, with a font size of its own, then enlarged. Pixel for pixel, glyph
// edges included, for screens that give its caches their chances to be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"
#include "tests/raster/sample_screen.h"
#include "tests/raster/test_font.h"
#include "view/draw.h"

namespace quorlen1 {
namespace {

RgbImage ReferencePaint(const ScreenSnapshot& snap, RasterFont& font, int scale) {
  const CellSize cell = CellSizeFor(snap.tileMode);
  ScreenFont sized(font, cell.cellHeight, cell.cellWidth);
  const Rect area = SnapshotArea(snap);
  RgbImage image(area.right - area.left, area.bottom - area.top, kDialogFaceColor);
  RasterSurface surface(image, sized, area.left, area.top);
  DrawScreen(snap, surface);
  return scale == 1 ? image : Enlarge(image, scale);
}

// Empty when equal, else where and how they first differ.
std::string Difference(const RgbImage& got, const RgbImage& want) {
  std::ostringstream out;
  if (got.width != want.width || got.height != want.height) {
    out << got.width << "x" << got.height << ", want " << want.width << "x" << want.height;
    return out.str();
  }
  for (std::int32_t y = 0; y < want.height; ++y) {
    for (std::int32_t x = 0; x < want.width; ++x) {
      if (got.At(x, y) != want.At(x, y)) {
        out << std::hex << "at " << std::dec << x << "," << y << ": " << std::hex << got.At(x, y) << ", want "
            << want.At(x, y);
        return out.str();
      }
    }
  }
  return "";
}

ScreenSnapshot Blank(int tileMode, std::int32_t cols, std::int32_t rows) {
  ScreenSnapshot s;
  s.tileMode = tileMode;
  s.cols = cols;
  s.rows = rows;
  s.words.assign(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), sample::Word(0x20, 0));
  std::uint32_t x = 7;
  for (auto& c : s.colors) {  // every set its own background and text colours
    x = x * 1103515245u + 12345u;
    c = x;
  }
  return s;
}

// Every character code, upper and lower half, each in four colour pairs: the same
// glyph in several colours, and the same colours under several glyphs.
ScreenSnapshot EveryKindOfCell(int tileMode) {
  ScreenSnapshot s = Blank(tileMode, 32, 64);
  for (std::size_t i = 0; i < s.words.size(); ++i) {
    const int code = static_cast<int>(i / 8) & 0xFF;
    s.words[i] = sample::Word(code, static_cast<int>(i % 4) * 7 + static_cast<int>(i / 1024), (i / 4) % 2 == 1);
  }
  return s;
}

ScreenSnapshot RandomWords(int tileMode, std::int32_t cols, std::int32_t rows) {
  ScreenSnapshot s = Blank(tileMode, cols, rows);
  std::uint32_t x = 99;
  for (auto& w : s.words) {
    x = x * 1103515245u + 12345u;
    w = static_cast<std::uint16_t>(x >> 16);
  }
  return s;
}

class PaintCellsTest : public WithTestFont<> {
 protected:
  // Painted into *image, which may hold an earlier picture; compared with the reference.
  static void ExpectReference(const ScreenSnapshot& snap, int scale, RgbImage* image) {
    std::string error;
    ASSERT_TRUE(PaintSnapshot(snap, *font_, scale, image, &error)) << error;
    EXPECT_EQ(Difference(*image, ReferencePaint(snap, *font_, scale)), "");
  }
};

TEST_F(PaintCellsTest, ScreensPaintAsTheSurfaceDrawsThem) {
  struct Case {
    std::string what;
    ScreenSnapshot snap;
    int scale;
  };
  std::vector<Case> cases;
  for (int mode : {16, 32, 0, 17}) {  // 0 and 17 no board sends: the 16-line geometry
    const std::string m = std::to_string(mode);
    cases.push_back({"every kind of cell, mode " + m, EveryKindOfCell(mode), 1});
    cases.push_back({"1x1, mode " + m, RandomWords(mode, 1, 1), 1});
    cases.push_back({"1x1 lower half at scale 5, mode " + m, Blank(mode, 1, 1), 5});
    cases.back().snap.words[0] = sample::Word(0x93, 3, true);
    cases.push_back({"odd shape at scale 3, mode " + m, RandomWords(mode, 7, 3), 3});
  }
  cases.push_back({"random, 255x255, mode 32", RandomWords(32, 255, 255), 1});
  cases.push_back({"random, 255x255, mode 16", RandomWords(16, 255, 255), 1});
  cases.push_back({"spaces, 255x255", Blank(32, 255, 255), 1});
  cases.push_back({"the largest status screen", pngcases::LargestText(), 1});
  cases.push_back({"sample at scale 2, mode 16", sample::Screen(16), 2});
  cases.push_back({"sample at scale 2, mode 32", sample::Screen(32), 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbImage image;
    ExpectReference(c.snap, c.scale, &image);
  }
}

// One picture object painted again and again, as a capture loop does: each paint
// shows only its own snapshot, whatever the picture held.
TEST_F(PaintCellsTest, RepaintingThePictureShowsOnlyTheNewSnapshot) {
  const ScreenSnapshot first = EveryKindOfCell(32);
  ScreenSnapshot recoloured = first;  // the same words, other colours
  recoloured.colors[14] ^= 0x00FCFCFCu;
  ScreenSnapshot changed = first;  // one cell's colour pair and half changed
  changed.words[100] = static_cast<std::uint16_t>(changed.words[100] ^ 0x4801u);
  ScreenSnapshot fewer = first;  // spaces where glyphs were, glyphs where spaces
  for (std::size_t i = 0; i < fewer.words.size(); i += 3) fewer.words[i] = sample::Word(0x20, 5);
  fewer.words[1] = sample::Word(0xDB, 9);
  const ScreenSnapshot sequence[] = {first, recoloured, changed, fewer, EveryKindOfCell(16), first,
                                     sample::Screen(32), Blank(32, 40, 11), first};
  RgbImage image;
  for (std::size_t i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) {
    SCOPED_TRACE(i);
    ExpectReference(sequence[i], 1, &image);
  }
  // A picture of the right size holding anything at all.
  std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{0x5A});
  ExpectReference(first, 1, &image);
}

// A picture painted over and over, as a viewer paints its frames, is mapped
// once: a smaller screen and the larger one again reuse its memory, with the
// pixels of each.
TEST_F(PaintCellsTest, RepaintingKeepsThePicturesMemory) {
  const ScreenSnapshot large = RandomWords(32, 200, 150);
  const ScreenSnapshot sequence[] = {Blank(32, 40, 11), EveryKindOfCell(16), large, sample::Screen(32)};
  RgbImage image;
  ExpectReference(large, 1, &image);
  const std::uint8_t* memory = image.pixels.data();
  for (const ScreenSnapshot& snap : sequence) {
    SCOPED_TRACE(std::to_string(snap.cols) + "x" + std::to_string(snap.rows));
    ExpectReference(snap, 1, &image);
    EXPECT_EQ(image.pixels.data(), memory);
  }
}

}  // namespace
}  // namespace quorlen1
