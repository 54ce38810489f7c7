// A whole capture over a pseudo-terminal with the board paced like a real line at
// 115200 baud. The counter beyond_limit_ms is what the capture takes beyond what
// the line itself needs (one quiet round before the request, the 100 ms pause and
// 10 bits a byte of the reply). The board answers at once, so its bytes travel
// during the pause: about -100 ms is the best a capture can do. Beside it, the
// two yardsticks of the line figures (line_bench.cpp): vs_model, over the model
// with our waits, here the 50 ms of quiet before + max(100 ms, T) (the exchange
// alone: the 50 ms look after is the judge's), and vs_bare, over the bare
// exchange with the same board (request, 100 ms, read).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "capture/exchange.h"
#include "platform/posix/posix_port.h"
#include "tests/support/fake_port.h"
#include "tests/bench/bench_board.h"
#include "emulator/board.h"

namespace {

using namespace quorlen1;

class QuietHost : public CaptureHost {
 public:
  void SetStatusText(const std::string&) override {}
  void RequestRepaint() override {}
  void ReportAssertion(const char*, int) override {}
};

void BM_PacedCapture(benchmark::State& state) {
  const auto cols = static_cast<std::uint8_t>(state.range(0));
  const auto rows = static_cast<std::uint8_t>(state.range(1));
  board::BoardConfig config;
  config.reply = testing::MakeReply(86, 16, cols, rows);
  config.baud = kBaudRate;
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  // First, while nothing else has used the line (a frame cut short would leave
  // the rest of its reply on it); three of 11 s each at 255x255.
  const double bare = bench::MedianBareExchangeMs(b->Path(), cols * rows > 10000 ? 3 : 5);
  if (bare < 0) {
    state.SkipWithError("the bare exchange did not succeed");
    return;
  }
  const double lineMs = kQuietWaitMs + 100.0 +
                        10.0 * static_cast<double>(ReplyBytes(cols, rows)) * 1000.0 / kBaudRate;
  const double replyMs = 10.0 * static_cast<double>(ReplyBytes(cols, rows)) * 1000.0 / kBaudRate;
  const double modelMs = kQuietWaitMs + std::max(100.0, replyMs);
  PosixPortSystem ports;
  double beyond = 0;
  double total = 0;
  for (auto _ : state) {
    CommLink link;
    ScreenSnapshot snap;
    QuietHost host;
    const auto start = std::chrono::steady_clock::now();
    const CaptureOutcome o = RunCapture(ports, link, b->Path(), snap, host);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!o.accepted()) {
      state.SkipWithError("the capture was not accepted");
      return;
    }
    state.SetIterationTime(took.count());
    beyond += took.count() * 1000.0 - lineMs;
    total += took.count() * 1000.0;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare;
  state.counters["vs_model"] = mean / modelMs;
  state.counters["vs_bare"] = mean / bare;
  state.counters["line_limit_ms"] = lineMs;
  state.counters["beyond_limit_ms"] = beyond / static_cast<double>(state.iterations());
}

BENCHMARK(BM_PacedCapture)
    ->Args({40, 30})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedCapture)
    ->Args({255, 255})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
