// The picture as quorlen1-grab -o makes it: once a process, cold. The command
// calls WriteSnapshotPng (the font opened, a fresh picture painted, the PNG
// written from it, its buffers and worker threads new), where BM_PaintAndPng
// (raster_bench.cpp) repaints a warm picture again and again. Here each
// iteration runs in a child forked from this process before it has painted
// anything, so every page the paint and the PNG touch is as new to it as to the
// command; the child times the call and hands the figures back.
// Counters: warm_ms, the same child painting and writing the same picture again
// with what the cold call has warmed (the font opened once, the picture kept),
// as BM_PaintAndPng does; cold_vs_warm; minor_faults, the child's page faults
// during the cold call (the medians of the iterations).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "tests/raster/png_cases.h"

namespace {

using namespace quorlen1;
using Clock = std::chrono::steady_clock;

struct ChildFigures {
  double coldSeconds = -1;
  double warmSeconds = -1;
  double minorFaults = -1;
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long MinorFaults() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  return used.ru_minflt;
}

// In the child: the cold call as the command makes it, then a warm round.
ChildFigures PaintInTheChild(const ScreenSnapshot& snap, const std::string& fontPath, int scale) {
  ChildFigures f;
  std::size_t bytes = 0;
  const PngBytes count = [&bytes](const std::uint8_t*, std::size_t n) {
    bytes += n;
    return true;
  };
  std::string error;
  const long faultsBefore = MinorFaults();
  const Clock::time_point cold = Clock::now();
  if (!WriteSnapshotPng(snap, fontPath, scale, count, &error)) return f;
  f.coldSeconds = SecondsSince(cold);
  f.minorFaults = static_cast<double>(MinorFaults() - faultsBefore);
  const auto font = RasterFont::Open(fontPath, &error);
  RgbImage image;
  if (!font || !PaintSnapshot(snap, *font, 1, &image, &error)) return f;
  const Clock::time_point warm = Clock::now();
  if (!PaintSnapshot(snap, *font, 1, &image, &error) || !WritePngEnlarged(image, scale, count, &error)) return f;
  f.warmSeconds = SecondsSince(warm);
  return f;
}

// One cold paint in a child of its own; coldSeconds < 0 when it failed.
ChildFigures PaintInAChild(const ScreenSnapshot& snap, const std::string& fontPath, int scale) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const ChildFigures f = PaintInTheChild(snap, fontPath, scale);
    const bool sent = ::write(out[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(sent && f.warmSeconds >= 0 ? 0 : 1);
  }
  close(out[1]);
  ChildFigures f;
  const bool got = pid > 0 && ::read(out[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  close(out[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The 255 x 255 status screen (0) and random words (1), at scale 1 and 4.
void BM_ColdPaintAndPng(benchmark::State& state) {
  const ScreenSnapshot snap = state.range(0) == 0 ? pngcases::LargestText() : pngcases::RandomWords();
  const int scale = static_cast<int>(state.range(1));
  const std::string fontPath = FindDeviceFont();
  std::vector<double> cold, warm, faults;
  for (auto _ : state) {
    const ChildFigures f = PaintInAChild(snap, fontPath, scale);
    if (f.coldSeconds < 0) {
      state.SkipWithError("the paint or the PNG failed in the child");
      return;
    }
    state.SetIterationTime(f.coldSeconds);
    cold.push_back(f.coldSeconds);
    warm.push_back(f.warmSeconds);
    faults.push_back(f.minorFaults);
  }
  state.counters["warm_ms"] = Median(warm) * 1000.0;
  state.counters["cold_vs_warm"] = Median(cold) / Median(warm);
  state.counters["minor_faults"] = Median(faults);
}
BENCHMARK(BM_ColdPaintAndPng)->ArgNames({"random", "scale"})->Args({0, 1})->Args({0, 4})->Args({1, 1})
    ->Args({1, 4})->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
