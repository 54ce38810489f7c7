#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"

namespace {

using quorlen1::ScreenSnapshot;

ScreenSnapshot Screen(int cols, int rows, int tileMode) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.tileMode = tileMode;
  s.words.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  std::uint32_t x = 12345;
  for (auto& w : s.words) {  // every character and colour, in no learnable order
    x = x * 1103515245u + 12345u;
    w = static_cast<std::uint16_t>(x >> 16);
  }
  for (std::size_t i = 0; i < s.colors.size(); ++i) s.colors[i] = 0x9C5A3Fu * static_cast<std::uint32_t>(i + 1);
  return s;
}

quorlen1::RasterFont& Font() {
  static std::unique_ptr<quorlen1::RasterFont> font = [] {
    std::string error;
    auto f = quorlen1::RasterFont::Open(quorlen1::FindDeviceFont(), &error);
    if (!f) std::fprintf(stderr, "raster_bench: %s\n", error.c_str());
    return f;
  }();
  return *font;
}

void SetCellCounters(benchmark::State& state, const ScreenSnapshot& s) {
  const double cells = static_cast<double>(s.cols) * s.rows;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells));
  // Seconds per cell, shown with an SI prefix (1.5u is 1.5 microseconds).
  state.counters["per_cell"] = benchmark::Counter(
      static_cast<double>(cells),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A whole paint as a capture's export does it: fresh font size (glyphs rasterised
// on first use), fresh picture, every cell drawn.
void BM_PaintSnapshot(benchmark::State& state) {
  const ScreenSnapshot s = Screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                  static_cast<int>(state.range(2)));
  quorlen1::RgbImage image;
  std::string error;
  for (auto _ : state) {
    if (!quorlen1::PaintSnapshot(s, Font(), 1, &image, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.pixels.data());
  }
  SetCellCounters(state, s);
}
BENCHMARK(BM_PaintSnapshot)->Args({40, 30, 16})->Args({40, 30, 32})->Args({255, 255, 16})->Args({255, 255, 32})
    ->Unit(benchmark::kMillisecond);

// The PNG encoding of a painted picture, written to /dev/null.
void BM_WritePng(benchmark::State& state) {
  const ScreenSnapshot s = Screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 32);
  quorlen1::RgbImage image;
  std::string error;
  if (!quorlen1::PaintSnapshot(s, Font(), 1, &image, &error)) state.SkipWithError(error.c_str());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "wb"), std::fclose);
  for (auto _ : state) {
    if (!quorlen1::WritePng(image, sink.get(), &error)) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.pixels.size()));
  SetCellCounters(state, s);
}
BENCHMARK(BM_WritePng)->Args({40, 30})->Args({255, 255})->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The model: libdeflate at level 1 on the picture's rows as PNG scanlines with no
// filter, all at once, the least any writer of this picture deflates. Seconds.
double DeflateAlone(const quorlen1::RgbImage& image, int scale) {
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  const std::size_t line = 1 + srcStride * s;
  std::vector<std::uint8_t> bytes(line * static_cast<std::size_t>(image.height) * s, 0);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    std::uint8_t* first = bytes.data() + y * s * line;
    std::uint8_t* dst = first + 1;
    for (std::size_t x = 0; x < srcStride; x += 3) {
      for (std::size_t k = 0; k < s; ++k, dst += 3) std::memcpy(dst, image.pixels.data() + y * srcStride + x, 3);
    }
    for (std::size_t k = 1; k < s; ++k) std::memcpy(first + k * line, first, line);
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, bytes.size()));
  const Clock::time_point start = Clock::now();
  const std::size_t n = libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data(), out.size());
  const double seconds = SecondsSince(start);
  libdeflate_free_compressor(c);
  return n > 0 ? seconds : 0;
}

// Paint at scale 1 and write the PNG enlarged, as quorlen1-grab -o and the viewer
// do, on the 255 x 255 status screen (0), random words (1), dense text (2, 255 x 255
// tiles of 16x16) and every code in every colour pair (3, 255 x 64). Counters: the PNG's
// bytes; vs_deflate, the time over DeflateAlone's on the same picture; vs_before
// and bytes_before, time and size over the earlier writer's (libpng, no filter,
// zlib level 1), each measured in this run.
void BM_PaintAndPng(benchmark::State& state) {
  const std::int64_t screen = state.range(0);
  const quorlen1::ScreenSnapshot s =
      screen == 0   ? quorlen1::pngcases::LargestText()
      : screen == 1 ? quorlen1::pngcases::RandomWords()
      : screen == 2 ? quorlen1::pngcases::DenseText(255, 255, quorlen1::kTileMode16)
                    : quorlen1::pngcases::EveryCode(255, 64, quorlen1::kTileMode16);
  const int scale = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  const quorlen1::PngBytes count = [&bytes](const std::uint8_t*, std::size_t n) {
    bytes += n;
    return true;
  };
  quorlen1::RgbImage image;
  std::string error;
  const Clock::time_point before = Clock::now();
  if (!quorlen1::PaintSnapshot(s, Font(), 1, &image, &error) || !quorlen1::pngcases::ReferencePng(image, scale, count)) {
    state.SkipWithError("the earlier writer failed");
    return;
  }
  const double beforeSeconds = SecondsSince(before);
  const std::size_t beforeBytes = bytes;
  const double model = DeflateAlone(image, scale);
  double seconds = 0;
  for (auto _ : state) {
    bytes = 0;
    const Clock::time_point start = Clock::now();
    if (!quorlen1::PaintSnapshot(s, Font(), 1, &image, &error) ||
        !quorlen1::WritePngEnlarged(image, scale, count, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    seconds += SecondsSince(start);
  }
  const double each = seconds / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_before"] = static_cast<double>(beforeBytes);
  state.counters["vs_deflate"] = model > 0 ? each / model : 0;
  state.counters["vs_before"] = each / beforeSeconds;
}
BENCHMARK(BM_PaintAndPng)->ArgNames({"screen", "scale"})->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4})
    ->Args({2, 1})->Args({2, 4})->Args({3, 1})->Args({3, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
