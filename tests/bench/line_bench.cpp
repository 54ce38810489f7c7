// quorlen1-grab at the line's limit, each figure against its model in one run.
// A reply of B bytes takes T = 10 B / 115200 s on the line; a capture needs one
// interval time-out (50 ms) of quiet, then max(100 ms, T) (the request's pause,
// with the reply arriving in it), then the 50 ms look after the colour block.
//  - a single capture, with or without its picture: vs 50 + max(100, T) + 50 ms;
//  - --watch 0.1, its line held and a quiet look the next frame's drain: frames
//    a second vs 1 / (max(100, T) + 50 ms);
//  - a network line (ser2net, raw and RFC 2217) vs the pty itself.
// Each figure is given beside two yardsticks, measured / yardstick: vs_model,
// the model above, which counts our own waits (the 50 ms of quiet before and
// the 50 ms look after), 1.00 its limit; and vs_bare, the bare exchange with the
// same board (request, 100 ms, read: bench::BareExchangeMs), which has neither,
// so the share those waits take shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "capture/exchange.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "tests/bench/bench_board.h"
#include "tests/network/ser2net.h"
#include "tests/support/fake_port.h"

namespace {

using namespace quorlen1;
using Clock = std::chrono::steady_clock;

double LineMs(std::size_t bytes) { return 10.0 * static_cast<double>(bytes) * 1000.0 / 115200.0; }
double CaptureModelMs(std::size_t bytes) { return 50.0 + std::max(100.0, LineMs(bytes)) + 50.0; }

// Runs the grab to its end: its wall time in ms, or -1.
double RunMs(const std::vector<std::string>& more) {
  std::vector<std::string> args = {Q1_GRAB_EXE};
  args.insert(args.end(), more.begin(), more.end());
  const Clock::time_point start = Clock::now();
  if (!bench::RunToTheEnd(args)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

board::BoardConfig Paced(std::vector<std::uint8_t> reply) {
  board::BoardConfig config;
  config.reply = std::move(reply);
  config.baud = 115200;  // bytes leave at the line's own pace
  return config;
}

std::vector<std::uint8_t> ReplyOf(int which) {
  return which == 0 ? board::DemoReply(*board::FindDemoScreen("vga16"))
                    : testing::MakeReply(86, 16, 255, 255);
}

// One capture, start to exit, over a paced pty: 40x30 (vga16) and 255x255,
// as cells on stdout and (picture 1) with its PNG file too, which is painted
// and encoded while the reply is looked after.
void BM_CaptureVsLine(benchmark::State& state) {
  const std::vector<std::uint8_t> reply = ReplyOf(static_cast<int>(state.range(0)));
  const bool picture = state.range(1) != 0;
  auto b = bench::StartBoardOrSkip(state, Paced(reply));
  if (!b) return;
  // First, while nothing else has used the line (a frame cut short would leave
  // the rest of its reply on it); three of 11 s each at 255x255.
  const double bare = bench::MedianBareExchangeMs(b->Path(), reply.size() > 100000 ? 3 : 5);
  if (bare < 0) {
    state.SkipWithError("the bare exchange did not succeed");
    return;
  }
  char folder[] = "/tmp/q1-line-bench-XXXXXX";
  if (picture && mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder for the pictures");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    std::vector<std::string> args{"--accept-any", "--cells", b->Path()};
    const std::string png = std::string(folder) + "/" + std::to_string(times.size()) + ".png";
    if (picture) args.insert(args.end(), {"-o", png});
    const double ms = RunMs(args);
    if (picture) ::unlink(png.c_str());
    if (ms < 0) {
      state.SkipWithError("the capture did not succeed");
      return;
    }
    times.push_back(ms);
  }
  if (picture) ::rmdir(folder);
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  state.counters["median_ms"] = median;
  state.counters["model_ms"] = CaptureModelMs(reply.size());
  state.counters["bare_ms"] = bare;
  state.counters["vs_model"] = median / CaptureModelMs(reply.size());
  state.counters["vs_bare"] = median / bare;
}
BENCHMARK(BM_CaptureVsLine)->ArgNames({"screen_0_40x30_1_255x255", "picture"})
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(5)->Unit(benchmark::kMillisecond);

// --watch 0.1 at 40x30: frames a second, counted from the second frame to the
// last of a few seconds (the first frame opens the line); the bare yardstick is
// bare exchanges back to back, 1 / their time.
void BM_WatchFramesPerSecond(benchmark::State& state) {
  const std::vector<std::uint8_t> reply = ReplyOf(0);
  auto b = bench::StartBoardOrSkip(state, Paced(reply));
  if (!b) return;
  // First, while nothing else has used the line (a frame cut short would leave
  // the rest of its reply on it).
  const double bare = bench::MedianBareExchangeMs(b->Path());
  if (bare < 0) {
    state.SkipWithError("the bare exchange did not succeed");
    return;
  }
  double fps = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(out[0]);
      execl(Q1_GRAB_EXE, Q1_GRAB_EXE, "--watch", "0.1", "--json", b->Path().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Each frame is one JSON document on one line.
    std::vector<Clock::time_point> frames;
    std::string pending;
    char buf[65536];
    const Clock::time_point end = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < end) {
      const ssize_t k = ::read(out[0], buf, sizeof buf);
      if (k <= 0) break;
      for (ssize_t i = 0; i < k; ++i) {
        if (buf[i] == '\n') frames.push_back(Clock::now());
      }
    }
    kill(pid, SIGINT);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    if (frames.size() < 3) {
      state.SkipWithError("the watch gave too few frames");
      return;
    }
    fps = static_cast<double>(frames.size() - 2) /
          std::chrono::duration<double>(frames.back() - frames[1]).count();
  }
  const double model = 1000.0 / (std::max(100.0, LineMs(reply.size())) + 50.0);
  state.counters["frames_per_s"] = fps;
  state.counters["model_per_s"] = model;
  state.counters["bare_per_s"] = 1000.0 / bare;
  state.counters["vs_model"] = fps / model;
  state.counters["vs_bare"] = fps / (1000.0 / bare);
}
BENCHMARK(BM_WatchFramesPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same 40x30 capture through ser2net (raw and RFC 2217) and over the pty;
// each also against the capture's model and the bare exchange on the pty.
void BM_NetworkVsPty(benchmark::State& state) {
  const std::vector<std::uint8_t> reply = ReplyOf(0);
  auto b = bench::StartBoardOrSkip(state, Paced(reply));
  if (!b) return;
  // First, while nothing else has used the line (a frame cut short would leave
  // the rest of its reply on it).
  const double bare = bench::MedianBareExchangeMs(b->Path());
  if (bare < 0) {
    state.SkipWithError("the bare exchange did not succeed");
    return;
  }
  std::vector<double> pty, raw, comPort;
  for (auto _ : state) {
    pty.push_back(RunMs({"--cells", b->Path()}));
  }
  {
    testing::Ser2net server(b->Path());
    if (!server.ok()) {
      state.SkipWithError("ser2net did not start");
      return;
    }
    for (int i = 0; i < 5; ++i) {
      raw.push_back(RunMs({"--cells", server.Raw()}));
      testing::Ser2net::LetTheLineGo();
      comPort.push_back(RunMs({"--cells", server.ComPort()}));
      testing::Ser2net::LetTheLineGo();
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  if (median(pty) < 0 || median(raw) < 0 || median(comPort) < 0) {
    state.SkipWithError("a capture did not succeed");
    return;
  }
  const double model = CaptureModelMs(reply.size());
  state.counters["pty_ms"] = median(pty);
  state.counters["raw_ms"] = median(raw);
  state.counters["rfc2217_ms"] = median(comPort);
  state.counters["raw_vs_pty"] = median(raw) / median(pty);
  state.counters["rfc2217_vs_pty"] = median(comPort) / median(pty);
  state.counters["bare_ms"] = bare;
  state.counters["pty_vs_model"] = median(pty) / model;
  state.counters["pty_vs_bare"] = median(pty) / bare;
  state.counters["raw_vs_model"] = median(raw) / model;
  state.counters["raw_vs_bare"] = median(raw) / bare;
  state.counters["rfc2217_vs_model"] = median(comPort) / model;
  state.counters["rfc2217_vs_bare"] = median(comPort) / bare;
}
BENCHMARK(BM_NetworkVsPty)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
