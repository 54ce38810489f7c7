// quorlen1-grab's memory with --scale: the peak resident size of the program for
// a 255 x 255 capture written with -o, at scale 1 and 4. The picture is enlarged a
// row at a time as it is written, so the goal is scale 4 within 1.5 times scale 1
// (ratio_4_to_1 <= 1.5); holding the whole enlarged picture took 14 times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_port.h"
#include "tests/bench/bench_board.h"
#include "emulator/board.h"

namespace {

using namespace quorlen1;

// Runs the grab to completion; its peak resident size in MiB, or -1.
double PeakRssMiB(const std::string& port, int scale, const std::string& png) {
  const std::string scaleText = std::to_string(scale);
  // --accept-any: no board sends 255 x 255, the largest reply the protocol allows.
  rusage usage{};
  if (!bench::RunToTheEnd({Q1_GRAB_EXE, "--accept-any", "-o", png, "--scale", scaleText, port}, &usage)) {
    return -1;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_GrabPeakRssByScale(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = testing::MakeReply(86, static_cast<std::uint8_t>(state.range(0)), 255, 255);
  std::uint32_t x = 12345;  // every character and colour, in no learnable order
  for (std::size_t i = 4; i + 256 < config.reply.size(); ++i) {
    x = x * 1103515245u + 12345u;
    config.reply[i] = static_cast<std::uint8_t>(x >> 16);
  }
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  const std::string png = "/tmp/q1-bench-" + std::to_string(getpid()) + ".png";
  double one = 0, four = 0;
  for (auto _ : state) {
    one = PeakRssMiB(b->Path(), 1, png);
    four = PeakRssMiB(b->Path(), 4, png);
    if (one <= 0 || four <= 0) {
      state.SkipWithError("the capture did not succeed");
      break;
    }
  }
  std::remove(png.c_str());
  state.counters["peak_MiB_scale_1"] = one;
  state.counters["peak_MiB_scale_4"] = four;
  state.counters["ratio_4_to_1"] = one > 0 ? four / one : 0;
}
BENCHMARK(BM_GrabPeakRssByScale)->ArgName("tileMode")->Arg(16)->Arg(32)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
