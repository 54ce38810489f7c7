// The JSON document of a capture (--json, one line a frame of --watch --json),
// as the command writes it once the reply stands: a screen a board shows, the
// largest status screen and the largest screen of every word in no learnable
// order, in both forms (a member a cell, and a line of text and colour runs).
#include <benchmark/benchmark.h>

#include <string>

#include "check/json_document.h"
#include "emulator/demo.h"
#include "tests/raster/png_cases.h"

namespace {

using quorlen1::ScreenSnapshot;

ScreenSnapshot Screen(int which) {
  namespace cases = quorlen1::pngcases;
  switch (which) {
    case 0: return cases::FromReply(quorlen1::board::DemoReply(quorlen1::board::DefaultDemoScreen()));
    case 1: return cases::LargestText();
    default: return cases::RandomWords();
  }
}

// state.range(0): the screen (0 the demo board's default, 1 the largest status
// screen, 2 random words); range(1): 1 for the rows form.
void BM_ScreenJson(benchmark::State& state) {
  const ScreenSnapshot snap = Screen(static_cast<int>(state.range(0)));
  const bool rows = state.range(1) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string doc = quorlen1::ScreenJson(snap, true, "Cols= 255, Rows= 255", "", nullptr, rows);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetLabel(std::to_string(snap.cols) + "x" + std::to_string(snap.rows) + (rows ? " rows" : " cells"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenJson)
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 1})->Args({1, 1})->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
