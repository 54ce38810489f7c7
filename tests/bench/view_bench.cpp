// The viewer's costs: from an accepted reply to its frame on the screen (painted by
// the command's drawing path, enlarged and blitted by the picture view), the CPU
// the worker spends while a slow reply trickles in, the memory over 1,000 live
// frames (in a viewer process of its own), and live frames a second at the
// line's pace. Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/raster/font_path.h"
#include "tests/bench/bench_board.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"
#include "emulator/demo.h"
#include "viewer/capture_worker.h"
#include "viewer/picture.h"
#include "viewer/port_list.h"
#include "viewer/viewer_window.h"

namespace {

using namespace quorlen1;
using namespace quorlen1::viewer;

ScreenSnapshot MakeScreen(int cols, int rows) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.displayType = kDisplayTypeVga;
  s.tileMode = kTileMode16;
  s.words.resize(static_cast<std::size_t>(cols * rows));
  for (std::size_t i = 0; i < s.words.size(); ++i) {
    s.words[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
  }
  for (int i = 0; i < kColorSetCount; ++i) s.colors[static_cast<std::size_t>(i)] = 0x01020304u * static_cast<std::uint32_t>(i);
  return s;
}

// What the window does with an accepted frame: paint it, hand it to the view and
// have the view drawn (synchronously, into the window's backing store).
void BM_FrameToScreen(benchmark::State& state) {
  const ScreenSnapshot snap = MakeScreen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  DeviceFont font(FindDeviceFont());
  if (!font.Ok()) {
    state.SkipWithError(font.Error().c_str());
    return;
  }
  PictureView view;
  view.SetZoom(1);
  std::string why;
  view.SetPicture(PaintFrame(snap, font, &why));
  view.resize(view.sizeHint());
  view.show();
  for (auto _ : state) {
    view.SetPicture(PaintFrame(snap, font, &why));
    view.repaint();
  }
  state.counters["picture_px"] = view.Picture().width() * view.Picture().height();
}
BENCHMARK(BM_FrameToScreen)->Args({40, 30})->Args({255, 255})->Unit(benchmark::kMillisecond);

// The worker's CPU while a reply comes in slowly (1200 baud: a word block of
// seconds): the share of one core used, which should be near 0.
void BM_CpuWhileWaiting(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = board::DemoReply(board::DefaultDemoScreen());
  config.baud = 1200;
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  double cpuShare = 0;
  for (auto _ : state) {
    CaptureWorker worker(MakeSystemLines());
    worker.SetPort(b->Path());
    worker.CaptureOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the word block
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpuShare = cpu / wall;
    worker.Stop();
  }
  state.counters["cpu_percent"] = 100.0 * cpuShare;
}
BENCHMARK(BM_CpuWhileWaiting)->Iterations(1)->Unit(benchmark::kMillisecond);

// The option that makes this program the viewer whose memory is measured.
constexpr char kMemoryChild[] = "--viewer-memory-of";

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident size of this process so far (VmHWM).
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The child's side: the whole window live against the board at path, its
// resident size after 100 frames and after 1,000 more and its peak, printed as
// three numbers.
int MemoryChild(const char* path) {
  QTemporaryDir dir;
  ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()), QString::fromUtf8(path),
                 std::chrono::milliseconds(0));
  w.show();
  while (w.FramesShown() < 100) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const long before = ResidentKb();
  while (w.FramesShown() < 1100) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const long after = ResidentKb();
  w.close();
  std::printf("%ld %ld %ld\n", before, after, PeakResidentKb());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The memory over frames of a viewer in a process of its own (this program
// again, as MemoryChild), so that what the benchmarks before it left in this
// one counts for nothing: resident after 100 frames, its growth over 1,000
// more, and the process's peak as the child reads it (VmHWM): the peak wait4
// gives counts what the child shared with this process before its exec (60.9
// MB after the paints above, 39.2 alone). At about 6 frames a second (each
// capture's own waits) that takes three minutes; six at most.
void BM_MemoryOverFrames(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("xga16"));
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  long before = 0, after = 0, peak = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe for the viewer's figures");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", "q1_bench_view", kMemoryChild, b->Path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[256];
      const ssize_t k = ::read(out[0], buf, sizeof buf);
      if (k <= 0) break;
      text.append(buf, static_cast<std::size_t>(k));
    }
    close(out[0]);
    if (pid > 0) kill(pid, SIGKILL);  // gone already unless it overran
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid ||
        std::sscanf(text.c_str(), "%ld %ld %ld", &before, &after, &peak) != 3 || peak < 0) {
      state.SkipWithError("the viewer gave no figures");
      return;
    }
  }
  state.counters["rss_kb_at_100"] = static_cast<double>(before);
  state.counters["rss_growth_kb_over_1000"] = static_cast<double>(after - before);
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}
BENCHMARK(BM_MemoryOverFrames)->Iterations(1)->Unit(benchmark::kSecond);

// Live back to back at 40x30 over a board paced at 115200 baud (after the memory
// figure, which it would otherwise raise by what its thread leaves): frames a second,
// counted from the second frame (the first opens the line) over a few seconds,
// against the line's limit with the line held and a quiet look the next frame's
// drain: 1 / (max(100 ms, T) + 50 ms), T the reply's time on the line (as
// line_bench models quorlen1-grab --watch), and against bare exchanges with the
// same board back to back (request, 100 ms, read). vs_model and vs_bare are
// measured / yardstick.
void BM_LiveFramesPerSecond(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
  config.baud = 115200;
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  // First, while nothing else has used the line (a frame cut short would leave
  // the rest of its reply on it).
  const double bare = bench::MedianBareExchangeMs(b->Path());
  if (bare < 0) {
    state.SkipWithError("the bare exchange did not succeed");
    return;
  }
  const double lineMs = 10.0 * static_cast<double>(config.reply.size()) * 1000.0 / 115200.0;
  double fps = 0;
  for (auto _ : state) {
    CaptureWorker worker(MakeSystemLines());
    std::vector<std::chrono::steady_clock::time_point> frames;
    QObject::connect(&worker, &CaptureWorker::frameWaiting, [&] {
      while (worker.TakeFrame()) frames.push_back(std::chrono::steady_clock::now());
    });
    worker.SetPort(b->Path());
    worker.SetLive(true);
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.Stop();
    if (frames.size() < 3) {
      state.SkipWithError("too few live frames");
      return;
    }
    fps = static_cast<double>(frames.size() - 2) /
          std::chrono::duration<double>(frames.back() - frames[1]).count();
  }
  const double model = 1000.0 / (std::max(100.0, lineMs) + 50.0);
  state.counters["frames_per_s"] = fps;
  state.counters["model_per_s"] = model;
  state.counters["bare_per_s"] = 1000.0 / bare;
  state.counters["vs_model"] = fps / model;
  state.counters["vs_bare"] = fps / (1000.0 / bare);
}
BENCHMARK(BM_LiveFramesPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// From a 255x255 reply's last byte to its frame drawn at 1x in a 1024x768 scroll
// area, live as the window shows it: the judge's look after the reply (50 ms of
// quiet) and what the worker and the view add after it (over_look_ms, the median
// of the frames after the first, which opens the line). The picture is painted
// during the look, so the goal is over_look_ms within 10.
void BM_ReplyToScreenAfterLook(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 255, 255);
  std::uint32_t x = 12345;  // every character and colour, in no learnable order
  for (std::size_t i = 4; i + 256 < config.reply.size(); ++i) {
    x = x * 1103515245u + 12345u;
    config.reply[i] = static_cast<std::uint8_t>(x >> 16);
  }
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  std::vector<double> overMs;
  for (auto _ : state) {
    CaptureWorker worker(MakeSystemLines());
    QScrollArea area;
    auto* view = new PictureView;
    view->SetZoom(1);
    area.setWidget(view);
    area.resize(1024, 768);
    area.show();
    int frames = 0;
    QEventLoop loop;
    QObject::connect(&worker, &CaptureWorker::frameWaiting, &area, [&] {  // on this thread, as the window
      const std::optional<Frame> f = worker.TakeFrame();
      if (!f || !f->picture) return;
      view->SetPicture(PictureImage(f->picture));
      if (frames == 0) view->adjustSize();
      view->repaint();
      const auto shown = std::chrono::steady_clock::now();
      if (frames++ > 0) {
        overMs.push_back(std::chrono::duration<double, std::milli>(shown - f->replyWhole).count() -
                         kQuietWaitMs);
      }
      if (frames == 8) loop.quit();
    });
    worker.SetAcceptAny(true);  // no board sends 255 x 255, the largest reply there is
    worker.SetPort(b->Path());
    worker.SetLive(true);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.Stop();
  }
  if (overMs.empty()) {
    state.SkipWithError("no live frames");
    return;
  }
  std::sort(overMs.begin(), overMs.end());
  state.counters["look_ms"] = kQuietWaitMs;
  state.counters["over_look_ms"] = overMs[overMs.size() / 2];
  state.counters["over_look_worst_ms"] = overMs.back();
}
BENCHMARK(BM_ReplyToScreenAfterLook)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Quorlen1");
  QApplication::setApplicationName("quorlen1-view-bench");
  QStandardPaths::setTestModeEnabled(true);  // no settings of the user touched
  if (argc == 3 && std::strcmp(argv[1], kMemoryChild) == 0) return MemoryChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
