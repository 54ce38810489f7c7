#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/raster/snapshot_image.h"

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

}  // namespace
