// Frames over a picture (the cells --diff-png outlines): each frame's edge
// pixels take its colour, clipped to the picture, and nothing else changes;
// the PNG is the painted picture with them drawn before it is enlarged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"
#include "tests/raster/test_font.h"

namespace quorlen1 {
namespace {

constexpr ColorRef kMagenta = MakeRgb(0xFF, 0x00, 0xFF), kGreen = MakeRgb(0x00, 0xFF, 0x00);

TEST(DrawFrames, ColoursEachFramesEdgeInsideItsRectangleAndNothingElse) {
  // Rectangles are left, top, right, bottom, with right and bottom outside the frame: {1, 1, 4, 4}
  // covers x and y from 1 to 3.
  struct Case {
    const char* what;
    std::vector<PictureFrame> frames;
    // The pixels expected in the frame colour, as (x, y, colour); all others keep the fill.
    std::vector<std::tuple<int, int, ColorRef>> edge;
  };
  // On the 6 x 5 picture the frame {5, 3, 8, 6} keeps only column 5, rows 3 and 4; clipping must
  // not draw a new edge along the picture's border. The side-by-side frames share column 1, which
  // ends up green because frames are drawn in list order.
  const std::vector<Case> cases = {
      {"a 3 x 3 frame: its eight edge pixels, its middle kept",
       {{{1, 1, 4, 4}, kMagenta}},
       {{1, 1, kMagenta}, {2, 1, kMagenta}, {3, 1, kMagenta}, {1, 2, kMagenta}, {3, 2, kMagenta},
        {1, 3, kMagenta}, {2, 3, kMagenta}, {3, 3, kMagenta}}},
      {"one pixel", {{{0, 0, 1, 1}, kGreen}}, {{0, 0, kGreen}}},
      {"an empty rectangle draws nothing", {{{2, 2, 2, 5}, kGreen}}, {}},
      {"past the picture's corner: clipped",
       {{{5, 3, 8, 6}, kGreen}},
       {{5, 3, kGreen}, {5, 4, kGreen}}},
      {"two frames side by side: the later drawn over where they meet",
       {{{0, 0, 2, 2}, kMagenta}, {{1, 0, 3, 2}, kGreen}},
       {{0, 0, kMagenta}, {0, 1, kMagenta}, {1, 0, kGreen}, {1, 1, kGreen}, {2, 0, kGreen}, {2, 1, kGreen}}},
  };
  // Differs from both frame colours, so a pixel coloured by mistake cannot pass for the fill.
  constexpr ColorRef kFill = MakeRgb(0x10, 0x20, 0x30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbImage image(6, 5, kFill);
    DrawFrames(c.frames, &image);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        ColorRef want = kFill;
        for (const auto& [ex, ey, color] : c.edge) {
          if (ex == x && ey == y) want = color;
        }
        EXPECT_EQ(image.At(x, y), want) << "at " << x << ", " << y;
      }
    }
  }
}

TEST(WriteSnapshotPng, WithFramesIsThePaintedPictureWithThemDrawnBeforeItIsEnlarged) {
  const ScreenSnapshot snap = pngcases::FromReply(board::DemoReply(board::DemoScreens().front()));
  const std::vector<PictureFrame> frames = {{{0, 0, 10, 15}, kMagenta}, {{30, 45, 40, 60}, kGreen}};
  // A null pointer takes the overload without frames, while an empty list still goes through the
  // one with frames. The check inside is EXPECT because gtest's ASSERT cannot be used in a
  // function that returns a value.
  const auto write = [&](const std::vector<PictureFrame>* with) {
    std::vector<std::uint8_t> png;
    std::string error;
    const PngBytes keep = [&png](const std::uint8_t* data, std::size_t n) {
      png.insert(png.end(), data, data + n);
      return true;
    };
    const bool ok = with != nullptr ? WriteSnapshotPng(snap, QUORLEN1_TEST_FONT, 3, *with, keep, &error)
                                    : WriteSnapshotPng(snap, QUORLEN1_TEST_FONT, 3, keep, &error);
    EXPECT_TRUE(ok) << error;
    return png;
  };
  const auto font = RasterFont::Open(QUORLEN1_TEST_FONT, nullptr);
  ASSERT_TRUE(font);
  RgbImage painted;
  std::string error;
  // Painted at scale 1 because the frames are in unenlarged pixels. Enlarging by 3 afterwards
  // makes each one-pixel edge three pixels wide; lines drawn after it would stay thin and fail the
  // comparison.
  ASSERT_TRUE(PaintSnapshot(snap, *font, 1, &painted, &error)) << error;
  DrawFrames(frames, &painted);
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(WritePngEnlarged(painted, 3,
                               [&expected](const std::uint8_t* data, std::size_t n) {
                                 expected.insert(expected.end(), data, data + n);
                                 return true;
                               },
                               &error));
  // Whole files are compared byte for byte, through EXPECT_TRUE so that a failure does not print
  // their contents.
  EXPECT_TRUE(write(&frames) == expected);
  // Shows that the frames reach the file: if DrawFrames did nothing, the check above would still
  // pass.
  EXPECT_FALSE(write(nullptr) == expected);
  const std::vector<PictureFrame> none;
  EXPECT_TRUE(write(&none) == write(nullptr));
}

}  // namespace
}  // namespace quorlen1
