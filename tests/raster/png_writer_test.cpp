// The PNG writer keeps every pixel the painter made and writes no larger a file
// than the earlier writer did (libpng, no row filter, zlib level 1): every demo
// screen, the two largest screens and the dense ones, at the scales people use. A file is decoded
// a row at a time, so the largest (24480 x 36720 pixels) needs no picture-sized memory.
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"
#include "tests/raster/test_font.h"

namespace quorlen1 {
namespace {

struct PngReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
  char message[256] = "";
  static void Read(png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(p));
    if (r->bytes->size() - r->at < n) png_error(p, "truncated");
    std::memcpy(data, r->bytes->data() + r->at, n);
    r->at += n;
  }
  static void Error(png_structp p, png_const_charp why) {
    std::snprintf(static_cast<PngReader*>(png_get_error_ptr(p))->message, sizeof message, "%s", why);
    png_longjmp(p, 1);
  }
  static void Warning(png_structp, png_const_charp) {}
};

// The decoding itself, which libpng may leave by longjmp: it keeps nothing of
// its own that a jump would skip the end of (the buffers and the verdict are the
// caller's).
void DecodeAndCompare(png_structp p, png_infop info, const RgbImage& image, std::size_t s,
                      std::vector<std::uint8_t>& expected, std::vector<std::uint8_t>& got,
                      std::string& verdict) {
  png_read_info(p, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(p, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width != static_cast<std::size_t>(image.width) * s ||
      height != static_cast<std::size_t>(image.height) * s || depth != 8 ||
      colour != PNG_COLOR_TYPE_RGB || interlace != PNG_INTERLACE_NONE) {
    verdict = "header: " + std::to_string(width) + " x " + std::to_string(height) + ", depth " +
              std::to_string(depth) + ", colour type " + std::to_string(colour);
    return;
  }
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  for (std::size_t y = 0; y < height && verdict.empty(); ++y) {
    if (y % s == 0) {
      const std::uint8_t* src = image.pixels.data() + (y / s) * srcStride;
      std::uint8_t* dst = expected.data();
      for (std::size_t x = 0; x < srcStride; x += 3) {
        for (std::size_t k = 0; k < s; ++k, dst += 3) std::memcpy(dst, src + x, 3);
      }
    }
    png_read_row(p, got.data(), nullptr);
    if (std::memcmp(got.data(), expected.data(), got.size()) != 0) {
      std::size_t x = 0;
      while (got[x] == expected[x]) ++x;
      verdict = "row " + std::to_string(y) + ", pixel " + std::to_string(x / 3) + " differs";
    }
  }
  if (verdict.empty()) png_read_end(p, nullptr);
}

// Where libpng's jumps land: nothing here changes after the setjmp.
bool DecodeGuarded(png_structp p, png_infop info, const RgbImage& image, std::size_t s,
                   std::vector<std::uint8_t>& expected, std::vector<std::uint8_t>& got,
                   std::string& verdict) {
  if (setjmp(png_jmpbuf(p)) != 0) return false;
  DecodeAndCompare(p, info, image, s, expected, got, verdict);
  return true;
}

// Decodes png a row at a time and compares it with image enlarged scale times;
// "" when every pixel matches, else where the first difference is.
std::string CompareDecoded(const std::vector<std::uint8_t>& png, const RgbImage& image, int scale) {
  PngReader reader{&png};
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  std::vector<std::uint8_t> expected(srcStride * s), got(srcStride * s);
  std::string verdict;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngReader::Error,
                                         PngReader::Warning);
  png_infop info = p != nullptr ? png_create_info_struct(p) : nullptr;
  if (info == nullptr) return "no libpng";
  png_set_read_fn(p, &reader, PngReader::Read);
  if (!DecodeGuarded(p, info, image, s, expected, got, verdict)) {
    verdict = std::string("libpng: ") + reader.message;
  }
  png_destroy_read_struct(&p, &info, nullptr);
  return verdict;
}

struct Written {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> bytes;
};

// The PNG as quorlen1-grab -o and the viewer write it.
Written WriteNew(const ScreenSnapshot& snap, int scale) {
  Written w;
  const PngBytes sink = [&w](const std::uint8_t* data, std::size_t n) {
    w.bytes.insert(w.bytes.end(), data, data + n);
    return true;
  };
  w.ok = WriteSnapshotPng(snap, QUORLEN1_TEST_FONT, scale, sink, &w.error);
  return w;
}

std::size_t ReferenceSize(const RgbImage& image, int scale, int filters = PNG_FILTER_NONE) {
  std::size_t size = 0;
  const bool ok = pngcases::ReferencePng(
      image, scale,
      [&size](const std::uint8_t*, std::size_t n) {
        size += n;
        return true;
      },
      filters);
  return ok ? size : 0;
}

// The case of that name painted and written as the programs write it; the
// picture decoded matches the paint.
struct Encoded {
  RgbImage painted;
  Written now;
};

void EncodeCase(const std::string& name, int scale, RasterFont& font, Encoded* out) {
  ScreenSnapshot snap;
  for (pngcases::Case& c : pngcases::AllCases()) {
    if (c.name == name) snap = std::move(c.snap);
  }
  ASSERT_GT(snap.cols, 0) << name;
  std::string error;
  ASSERT_TRUE(PaintSnapshot(snap, font, 1, &out->painted, &error)) << error;
  out->now = WriteNew(snap, scale);
  ASSERT_TRUE(out->now.ok) << out->now.error;
  EXPECT_EQ(CompareDecoded(out->now.bytes, out->painted, scale), "");
}

class PngWriterTest : public WithTestFont<::testing::TestWithParam<std::tuple<std::string, int>>> {};

TEST_P(PngWriterTest, DecodesToThePaintedPixelsInNoLargerAFileThanBefore) {
  const auto& [name, scale] = GetParam();
  Encoded e;
  ASSERT_NO_FATAL_FAILURE(EncodeCase(name, scale, *font_, &e));
  const std::size_t before = ReferenceSize(e.painted, scale);
  ASSERT_GT(before, 0u);
  EXPECT_LE(e.now.bytes.size(), before) << "the earlier writer's file was smaller";
  RecordProperty("bytes", std::to_string(e.now.bytes.size()));
  RecordProperty("bytes_before", std::to_string(before));
}

// Screens with letters on every cell are held to libpng's own choice of a
// filter a row as well, at the same zlib level: a writer that codes such rows
// for runs alone makes files up to twice that size.
class DensePngWriterTest : public PngWriterTest {};

TEST_P(DensePngWriterTest, DecodesToThePaintedPixelsInNoLargerAFileThanEitherReference) {
  const auto& [name, scale] = GetParam();
  Encoded e;
  ASSERT_NO_FATAL_FAILURE(EncodeCase(name, scale, *font_, &e));
  const std::size_t before = ReferenceSize(e.painted, scale);
  const std::size_t filtered = ReferenceSize(e.painted, scale, PNG_ALL_FILTERS);
  ASSERT_GT(before, 0u);
  ASSERT_GT(filtered, 0u);
  EXPECT_LE(e.now.bytes.size(), before) << "the earlier writer's file was smaller";
  EXPECT_LE(e.now.bytes.size(), filtered) << "libpng's filtered file was smaller";
  RecordProperty("bytes", std::to_string(e.now.bytes.size()));
  RecordProperty("bytes_before", std::to_string(before));
  RecordProperty("bytes_filtered", std::to_string(filtered));
}

INSTANTIATE_TEST_SUITE_P(Screens, PngWriterTest,
                         ::testing::Combine(::testing::Values("vga16", "vga32", "xga16", "xga32", "text", "random"),
                                            ::testing::Values(1, 2, 4, 8)),
                         [](const auto& param) {
                           return std::get<0>(param.param) + "_scale_" + std::to_string(std::get<1>(param.param));
                         });

// Dense text and every code in every colour pair: letters on every cell, where
// matching whole glyph rows again wins over run-length coding, on rows both
// shorter and far longer than zlib's window reaches back.
INSTANTIATE_TEST_SUITE_P(DenseScreens, DensePngWriterTest,
                         ::testing::Combine(::testing::Values("dense_40x30", "dense_255x255", "every_40x30",
                                                              "every_255x64"),
                                            ::testing::Values(1, 2, 3, 4)),
                         [](const auto& param) {
                           return std::get<0>(param.param) + "_scale_" + std::to_string(std::get<1>(param.param));
                         });

// Pictures of unusual shape: one pixel, one column, a picture far taller than a
// strip and a run of repeated rows longer than one compressed run holds.
TEST(PngWriterShapes, OddShapesKeepTheirPixels) {
  struct Shape {
    const char* name;
    std::int32_t width, height;
    int scale;
  };
  const Shape shapes[] = {
      {"one pixel", 1, 1, 1},           {"one pixel enlarged", 1, 1, 2000}, {"one column", 1, 5000, 3},
      {"one row", 4000, 1, 7},          {"two columns, tall", 2, 300000, 1}, {"wide stripes", 700, 90, 11},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    RgbImage image(shape.width, shape.height, kDialogFaceColor);
    std::uint32_t x = 7;
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
      x = x * 1103515245u + 12345u;
      // Runs of repeated rows of every length, between rows that differ.
      if ((x >> 28) < 3) image.pixels[i + (x >> 16) % 3] = static_cast<std::uint8_t>(x >> 8);
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(WritePngEnlarged(image, shape.scale, PngBytes([&bytes](const std::uint8_t* d, std::size_t n) {
                                   bytes.insert(bytes.end(), d, d + n);
                                   return true;
                                 }),
                                 &error))
        << error;
    EXPECT_EQ(CompareDecoded(bytes, image, shape.scale), "");
  }
}

// The bytes of a file depend on the picture alone: with one core, three or all
// of them (the writer codes strips on as many threads as it may use cores, and
// most strips follow a way another strip chose), large screens of each kind
// come out the same.
TEST(PngWriterThreads, TheBytesDoNotDependOnTheCoresAtHand) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // The first n cores of those this test may use.
  auto firstCores = [&all](int n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE) && CPU_COUNT(&some) < n; ++cpu) {
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some);
    }
    return some;
  };
  struct Screen {
    const char* name;
    int scale;
  };
  const Screen screens[] = {{"text", 1}, {"dense_255x255", 1}, {"every_255x64", 2}, {"random", 1}};
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    ScreenSnapshot snap;
    for (pngcases::Case& c : pngcases::AllCases()) {
      if (c.name == screen.name) snap = std::move(c.snap);
    }
    ASSERT_GT(snap.cols, 0);
    std::vector<std::uint8_t> first;
    for (const int cores : {1, 3, CPU_COUNT(&all)}) {
      SCOPED_TRACE(std::to_string(cores) + " cores");
      const cpu_set_t some = firstCores(cores);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      const Written now = WriteNew(snap, screen.scale);
      ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
      ASSERT_TRUE(now.ok) << now.error;
      if (first.empty()) {
        first = now.bytes;
      } else {
        EXPECT_TRUE(now.bytes == first) << now.bytes.size() << " bytes, with one core " << first.size();
      }
    }
  }
}

}  // namespace
}  // namespace quorlen1
