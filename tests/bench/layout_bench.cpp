#include <benchmark/benchmark.h>

#include "view/layout.h"

namespace {

using quorlen1::ScreenSnapshot;

ScreenSnapshot FullScreen(int tileMode) {
  ScreenSnapshot s;
  s.cols = 255;
  s.rows = 255;
  s.tileMode = tileMode;
  s.displayType = quorlen1::kDisplayTypeXga;
  s.words.resize(255 * 255);
  std::uint32_t x = 12345;
  for (auto& w : s.words) {  // every kind of word, no pattern the branch predictor learns
    x = x * 1103515245u + 12345u;
    w = static_cast<std::uint16_t>(x >> 16);
  }
  for (std::size_t i = 0; i < s.colors.size(); ++i) s.colors[i] = 0x9C5A3Fu * static_cast<std::uint32_t>(i + 1);
  return s;
}

// SelectGlyph plus layout of every cell of the largest screen, per cell.
void BM_LayoutCells(benchmark::State& state) {
  const ScreenSnapshot s = FullScreen(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int64_t sum = 0;
    quorlen1::LayoutCells(s, [&sum](const quorlen1::ScreenCell& c) {
      sum += c.yText + c.clipRect.bottom + c.glyph.codePoint + static_cast<std::int64_t>(c.glyph.textColor);
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 255 * 255);
  // Seconds per cell, shown with an SI prefix (5n is 5 ns).
  state.counters["per_cell"] = benchmark::Counter(
      255.0 * 255.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutCells)->Arg(16)->Arg(32);

}  // namespace
