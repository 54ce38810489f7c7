#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/sample_screen.h"
#include "tests/raster/test_font.h"
#include "view/draw.h"

namespace quorlen1 {
namespace {

constexpr ColorRef kRed = MakeRgb(255, 0, 0);
constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kBlack = MakeRgb(0, 0, 0);

class RasterTest : public WithTestFont<> {};

// Colour set 0: red background, white text and pair text.
ScreenSnapshot Screen(int tileMode, std::int32_t cols, std::int32_t rows, std::vector<std::uint16_t> words) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.tileMode = tileMode;
  s.words = std::move(words);
  s.colors[0] = 0x00FCFCC0u;
  return s;
}

// Where a cell may change pixels: exactly where its clip rectangle and its
// character cell overlap. A space shows that with its background alone; a glyph
// with ink must keep to the same area.
TEST_F(RasterTest, CellPaintsExactlyWhereClipRectAndCharacterCellOverlap) {
  struct Case {
    const char* what;
    int tileMode;
    std::uint16_t word;  // at row 1, column 1 of a 2 x 2 screen
    Rect painted;        // client pixels that change; all others keep the face colour
  };
  const Case cases[] = {
      {"16-line, upper half", 16, 0x0020, {10, 30, 20, 45}},
      {"16-line, lower half", 16, 0x0021, {10, 30, 20, 45}},
      {"16-line cross, lower half", 16, 0x0093, {10, 30, 20, 45}},
      {"32-line, whole character", 32, 0x0020, {12, 27, 24, 45}},
      // Drawn half a cell up: its cell ends halfway down the rectangle.
      {"32-line ordinary, lower half", 32, 0x0021, {12, 27, 24, 36}},
      {"32-line cross, lower half", 32, 0x0093, {12, 27, 24, 36}},
      {"32-line descender, lower half", 32, 0x0467, {12, 27, 24, 36}},  // 'g'
      {"32-line pair glyph", 32, 0x0000, {12, 27, 24, 36}},
      {"32-line pair glyph, lower half", 32, 0x0001, {12, 27, 24, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenSnapshot snap = Screen(c.tileMode, 2, 2, {0, 0, 0, c.word});
    RgbImage image(30, 60);
    const CellSize size = CellSizeFor(c.tileMode);
    ScreenFont sized(*font_, size.cellHeight, size.cellWidth);
    RasterSurface surface(image, sized);
    LayoutCells(snap, [&](const ScreenCell& cell) {  // only the cell under test
      if (cell.index != 3) return;
      surface.SetBkColor(cell.glyph.bkColor);
      surface.SetTextColor(cell.glyph.textColor);
      surface.TextOutClipped(cell.x, cell.yText, cell.clipRect, cell.glyph.codePoint);
    });
    const bool blank = CharCode(c.word) == 0x20;
    for (std::int32_t y = 0; y < image.height; ++y) {
      for (std::int32_t x = 0; x < image.width; ++x) {
        const bool inside = x >= c.painted.left && x < c.painted.right && y >= c.painted.top && y < c.painted.bottom;
        if (!inside) {
          ASSERT_EQ(image.At(x, y), kDialogFaceColor) << x << "," << y;
        } else if (blank) {
          ASSERT_EQ(image.At(x, y), kRed) << x << "," << y;
        } else {
          ASSERT_NE(image.At(x, y), kDialogFaceColor) << x << "," << y;
        }
      }
    }
  }
}

// A font whose cell is wider or narrower than the rectangle: the wide one is cut at
// the rectangle's right edge, the narrow one leaves the rest of it alone.
TEST_F(RasterTest, GlyphIsCutAtTheClipRectAndNothingOutsideChanges) {
  struct Case {
    std::int32_t fontWidth;
    char16_t glyph;
    std::int32_t paintedRight;  // first column left as it was
  };
  // A horizontal line runs the whole width of its own cell; a space has no ink.
  for (const Case& c : {Case{20, u'\u2500', 20}, Case{6, u' ', 16}}) {
    SCOPED_TRACE(c.fontWidth);
    RgbImage image(40, 30);
    ScreenFont sized(*font_, 30, c.fontWidth);
    RasterSurface surface(image, sized);
    surface.SetBkColor(kBlack);
    surface.SetTextColor(kWhite);
    surface.TextOutClipped(10, 0, Rect{10, 0, 20, 30}, c.glyph);
    for (std::int32_t y = 0; y < 30; ++y) {
      for (std::int32_t x = 0; x < 40; ++x) {
        const bool painted = x >= 10 && x < c.paintedRight;
        if (painted) {
          ASSERT_NE(image.At(x, y), kDialogFaceColor) << x << "," << y;
        } else {
          ASSERT_EQ(image.At(x, y), kDialogFaceColor) << x << "," << y;
        }
      }
    }
    // The line reaches both edges of what was painted, so neighbours join.
    const ColorRef mid = c.glyph == u' ' ? kBlack : kWhite;
    EXPECT_EQ(image.At(10, 15), mid);
    EXPECT_EQ(image.At(c.paintedRight - 1, 15), mid);
    EXPECT_EQ(image.At(10, 5), kBlack);
  }
}

TEST_F(RasterTest, PaintingTheSameSnapshotTwiceGivesTheSamePicture) {
  for (int mode : {16, 32}) {
    SCOPED_TRACE(mode);
    const ScreenSnapshot snap = sample::Screen(mode);
    RgbImage first, second;
    std::string error;
    ASSERT_TRUE(PaintSnapshot(snap, *font_, 1, &first, &error)) << error;
    ASSERT_TRUE(PaintSnapshot(snap, *font_, 1, &second, &error)) << error;
    EXPECT_TRUE(first == second);

    // Drawing again onto the same surface changes nothing either, and the glyphs
    // were each rasterised once.
    const CellSize cell = CellSizeFor(mode);
    ScreenFont sized(*font_, cell.cellHeight, cell.cellWidth);
    const Rect area = SnapshotArea(snap);
    RgbImage again(area.right, area.bottom - area.top);
    RasterSurface surface(again, sized, 0, area.top);
    DrawScreen(snap, surface);
    const std::size_t glyphs = sized.CachedGlyphs();
    DrawScreen(snap, surface);
    EXPECT_TRUE(again == first);
    EXPECT_EQ(sized.CachedGlyphs(), glyphs);
    EXPECT_LT(glyphs, static_cast<std::size_t>(snap.cols * snap.rows) / 4);
  }
}

TEST_F(RasterTest, SnapshotPictureIsExactlyTheCellsArea) {
  struct Case {
    int tileMode;
    Rect area;  // for 3 columns and 4 rows
  };
  for (const Case& c : {Case{16, {0, 15, 30, 75}}, Case{32, {0, 9, 36, 81}}}) {
    SCOPED_TRACE(c.tileMode);
    // Row 0 starts with a red space; the last row ends with one, all else blank.
    std::vector<std::uint16_t> words(12, 0x0820);
    words.front() = 0x0020;
    words.back() = 0x0020;
    ScreenSnapshot snap = Screen(c.tileMode, 3, 4, words);
    snap.colors[2] = 0x00FCFC00u;  // pair 1: black background
    const Rect area = SnapshotArea(snap);
    EXPECT_EQ(area.top, c.area.top);
    EXPECT_EQ(area.bottom, c.area.bottom);
    EXPECT_EQ(area.right, c.area.right);
    for (int scale : {1, 3}) {
      SCOPED_TRACE(scale);
      RgbImage image;
      std::string error;
      ASSERT_TRUE(PaintSnapshot(snap, *font_, scale, &image, &error)) << error;
      ASSERT_EQ(image.width, (c.area.right - c.area.left) * scale);
      ASSERT_EQ(image.height, (c.area.bottom - c.area.top) * scale);
      // The first row's rectangles begin at the very top, the last row's end at the bottom.
      EXPECT_EQ(image.At(0, 0), kRed);
      EXPECT_EQ(image.At(image.width - 1, image.height - 1), kRed);
      EXPECT_EQ(image.At(image.width - 1, 0), kBlack);
    }
  }
}

TEST_F(RasterTest, PaintRefusesWhatItCannotPaint) {
  struct Case {
    const char* what;
    ScreenSnapshot snap;
    int scale;
  };
  const Case cases[] = {
      {"no screen", Screen(16, 0, 0, {}), 1},
      {"no columns", Screen(16, 0, 3, {}), 1},
      {"words missing", Screen(16, 4, 4, {0x20, 0x20}), 1},
      {"scale 0", Screen(16, 1, 1, {0x20}), 0},
      {"scale beyond 64", Screen(16, 1, 1, {0x20}), 65},
      {"too large", Screen(32, 255, 255, std::vector<std::uint16_t>(255 * 255, 0x20)), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbImage image;
    std::string error;
    EXPECT_FALSE(PaintSnapshot(c.snap, *font_, c.scale, &image, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(WriteSnapshotPng(Screen(16, 1, 1, {0x20}), "/nonexistent/Tarnwick.ttf", 1, sink, &error));
  EXPECT_NE(error.find("/nonexistent/Tarnwick.ttf"), std::string::npos) << error;
  std::fclose(sink);
}

// Reads a PNG back with libpng's own reader, as 8-bit RGB.
bool ReadPng(const std::string& path, RgbImage* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, path.c_str()) == 0) return false;
  img.format = PNG_FORMAT_RGB;
  *out = RgbImage(static_cast<std::int32_t>(img.width), static_cast<std::int32_t>(img.height), 0);
  const bool ok = png_image_finish_read(&img, nullptr, out->pixels.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

TEST_F(RasterTest, PngRoundTripKeepsSizeAndPixels) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "q1_raster_roundtrip_" + std::to_string(::getpid()) + ".png";
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const ScreenSnapshot snap = sample::Screen(32);
    RgbImage painted;
    std::string error;
    ASSERT_TRUE(PaintSnapshot(snap, *font_, scale, &painted, &error)) << error;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteSnapshotPng(snap, QUORLEN1_TEST_FONT, scale, file.get(), &error)) << error;
    file.reset();
    RgbImage back;
    ASSERT_TRUE(ReadPng(path, &back));
    EXPECT_EQ(back.width, 480 * scale);
    EXPECT_EQ(back.height, 11 * 18 * scale);
    EXPECT_TRUE(back == painted);
  }
  // Enlarging repeats each pixel: a 2x2 block of the big picture is one of the small.
  RgbImage small;
  std::string error;
  ASSERT_TRUE(PaintSnapshot(sample::Screen(16), *font_, 1, &small, &error));
  ASSERT_TRUE(WritePngFile(Enlarge(small, 2), path, &error)) << error;
  RgbImage back;
  ASSERT_TRUE(ReadPng(path, &back));
  ASSERT_EQ(back.width, 2 * small.width);
  for (std::int32_t y = 0; y < small.height; y += 7) {
    for (std::int32_t x = 0; x < small.width; x += 3) {
      ASSERT_EQ(back.At(2 * x + 1, 2 * y + 1), small.At(x, y));
      ASSERT_EQ(back.At(2 * x, 2 * y), small.At(x, y));
    }
  }
  std::remove(path.c_str());
  EXPECT_FALSE(WritePngFile(small, "/nonexistent/dir/x.png", &error));
}

// The PNG of the picture enlarged row by row is byte for byte the PNG of the
// whole enlarged picture, as it was made before rows were streamed.
TEST_F(RasterTest, RowByRowEnlargingWritesTheSameBytesAsTheWholePicture) {
  auto bytesOf = [](auto write) {
    std::vector<std::uint8_t> bytes;
    const PngBytes sink = [&bytes](const std::uint8_t* data, std::size_t n) {
      bytes.insert(bytes.end(), data, data + n);
      return true;
    };
    std::string error;
    EXPECT_TRUE(write(sink, &error)) << error;
    return bytes;
  };
  for (int mode : {16, 32}) {
    for (int scale : {1, 2, 3, 5}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", scale " + std::to_string(scale));
      const ScreenSnapshot snap = sample::Screen(mode);
      RgbImage whole;
      std::string error;
      ASSERT_TRUE(PaintSnapshot(snap, *font_, scale, &whole, &error)) << error;
      const auto before = bytesOf([&](const PngBytes& out, std::string* e) { return WritePng(whole, out, e); });
      const auto streamed = bytesOf([&](const PngBytes& out, std::string* e) {
        return WriteSnapshotPng(snap, QUORLEN1_TEST_FONT, scale, out, e);
      });
      ASSERT_GT(before.size(), 100u);
      EXPECT_TRUE(streamed == before) << streamed.size() << " bytes, whole-picture path " << before.size();
    }
  }
  // A refusing sink ends the writing as a failure.
  RgbImage small(4, 4);
  std::string error;
  EXPECT_FALSE(WritePngEnlarged(small, 2, PngBytes([](const std::uint8_t*, std::size_t) { return false; }), &error));
  EXPECT_FALSE(error.empty());
}

// A picture's bytes keep what they held as far as both sizes reach, whatever
// they grow or shrink from and to: small blocks, large ones with a mapping of
// their own, and from either to the other. A copy is equal and its own; a move
// hands the very memory over.
TEST(PixelBytes, KeepWhatTheyHeldThroughResizesCopiesAndMoves) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* what;
    std::size_t from, to;
  };
  const Case cases[] = {
      {"small, growing", 10, 1000},        {"small to large", 1000, 3 * kMiB},
      {"large, growing", 3 * kMiB, 9 * kMiB + 5}, {"large to small", 5 * kMiB, 100},
      {"empty to large", 0, 3 * kMiB},     {"large, shrinking", 7 * kMiB, 2 * kMiB + 1},
  };
  const auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i * 7u + i / 4099u + 1u); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PixelBytes bytes(c.from);
    ASSERT_EQ(bytes.size(), c.from);
    for (std::size_t i = 0; i < c.from; ++i) bytes[i] = pattern(i);
    bytes.resize(c.to);
    ASSERT_EQ(bytes.size(), c.to);
    ASSERT_EQ(bytes.end() - bytes.begin(), static_cast<std::ptrdiff_t>(c.to));
    std::size_t kept = 0;
    while (kept < std::min(c.from, c.to) && bytes[kept] == pattern(kept)) ++kept;
    EXPECT_EQ(kept, std::min(c.from, c.to));
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x33});

    PixelBytes copy(bytes);
    EXPECT_TRUE(copy == bytes);
    if (c.to > 0) {
      copy[c.to - 1] = 0x44;  // its own bytes: the original stays
      EXPECT_TRUE(copy != bytes);
      EXPECT_EQ(bytes[c.to - 1], 0x33);
    }
    PixelBytes assigned(c.from);  // assigned over a block of another size
    assigned = bytes;
    EXPECT_TRUE(assigned == bytes);

    const std::uint8_t* memory = bytes.data();
    PixelBytes moved(std::move(bytes));
    EXPECT_EQ(moved.data(), memory);
    EXPECT_EQ(moved.size(), c.to);
    PixelBytes movedAgain;
    movedAgain = std::move(moved);
    EXPECT_EQ(movedAgain.data(), memory);
    EXPECT_TRUE(movedAgain == assigned);
  }
}

// How many of the pages of bytes are in memory: none of a fresh mapping, all
// of a block that was written.
std::size_t ResidentPages(const PixelBytes& bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes.size() + page - 1) / page);
  EXPECT_EQ(mincore(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), resident.data()), 0);
  return static_cast<std::size_t>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

// What a fresh picture costs before it is painted: a large one is mapped on
// its own, on a large page's boundary (so the system can back it with large
// pages), and nothing of it is touched, zeroed or copied until the painters
// write their own rows; shrunk and grown back, it keeps its memory, so a
// picture painted over is mapped once. Larger than any block kept for the next
// picture, so that none another test gave back can serve it.
TEST(PixelBytes, ALargePictureIsUntouchedUntilPaintedAndKeepsItsMemory) {
  PixelBytes bytes((std::size_t{96} << 20) + 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % (std::size_t{2} << 20), 0u);
  EXPECT_EQ(ResidentPages(bytes), 0u) << "pages touched before anything was written";
  const std::uint8_t* memory = bytes.data();
  const std::size_t n = bytes.size();
  bytes.resize(n / 3);
  bytes.resize(n);
  EXPECT_EQ(bytes.data(), memory);
}

// A picture a frame, as the viewer makes them: the large block the last one
// gave back, written already, serves the next of about its size, so frame
// after frame is painted into memory that is there; a picture far smaller
// does not take it, and one made while the other lives has memory of its own.
// A block larger than any screen's picture at scale 1 is not kept: a program
// that once enlarged a picture does not hold its memory ever after.
TEST(PixelBytes, TheLastLargeBlockGivenBackServesTheNextPictureOfItsSize) {
  const std::size_t n = (std::size_t{29} << 20) + 7;
  {
    PixelBytes first(n);
    std::fill(first.begin(), first.end(), std::uint8_t{1});
  }
  const PixelBytes smaller(n / 4);
  EXPECT_EQ(ResidentPages(smaller), 0u) << "a far smaller picture took the large block";
  PixelBytes next(n - 1000);
  EXPECT_GE(ResidentPages(next) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), next.size())
      << "the next picture was mapped anew";
  std::fill(next.begin(), next.end(), std::uint8_t{2});  // all of it is there to write
  const PixelBytes beside(n);
  EXPECT_EQ(ResidentPages(beside), 0u) << "two pictures share a block";

  const std::size_t enlarged = std::size_t{80} << 20;
  {
    PixelBytes big(enlarged);
    std::fill(big.begin(), big.end(), std::uint8_t{3});
  }
  const PixelBytes again(enlarged);
  EXPECT_EQ(ResidentPages(again), 0u) << "a block larger than any screen's picture was kept";
}

}  // namespace
}  // namespace quorlen1
