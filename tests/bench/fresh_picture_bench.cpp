// A capture's picture as the command makes it: the font opened, a fresh picture
// painted and the PNG written (WriteSnapshotPng), every iteration from nothing,
// so what a fresh picture costs the system (its page faults, the kernel's time)
// is in the figure as it is in the command's. Counters per picture: faults, the
// minor page faults; kernel_ms, the process's time in the kernel. Run it on the
// cores the command gets (taskset -c 0,1 for two).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"

namespace {

using quorlen1::ScreenSnapshot;

struct Usage {
  long faults;
  double kernelMs;
};

Usage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_minflt, static_cast<double>(u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_stime.tv_usec) / 1e3};
}

// range(0): the 255 x 255 status screen in 16x16 tiles (0), in 16x32 (1), or
// random words (2).
ScreenSnapshot Screen(std::int64_t which) {
  namespace cases = quorlen1::pngcases;
  if (which == 2) return cases::RandomWords();
  quorlen1::board::DemoScreen text{"text", quorlen1::kDisplayTypeXga, quorlen1::kTileMode32, 255, 255,
                                   "XGA 1024x768", ""};
  if (which == 0) text.tileMode = quorlen1::kTileMode16;
  return cases::FromReply(quorlen1::board::DemoReply(text));
}

void BM_FreshPictureToPng(benchmark::State& state) {
  const ScreenSnapshot snap = Screen(state.range(0));
  const std::string font = quorlen1::FindDeviceFont();
  std::size_t bytes = 0;
  const quorlen1::PngBytes count = [&bytes](const std::uint8_t*, std::size_t n) {
    bytes += n;
    return true;
  };
  std::string error;
  const Usage before = Now();
  for (auto _ : state) {
    bytes = 0;
    if (!quorlen1::WriteSnapshotPng(snap, font, 1, count, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const Usage after = Now();
  const auto n = static_cast<double>(state.iterations());
  state.counters["faults"] = static_cast<double>(after.faults - before.faults) / n;
  state.counters["kernel_ms"] = (after.kernelMs - before.kernelMs) / n;
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetLabel(std::to_string(snap.cols) + "x" + std::to_string(snap.rows) + " tiles of 16x" +
                 std::to_string(snap.tileMode));
}
BENCHMARK(BM_FreshPictureToPng)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
