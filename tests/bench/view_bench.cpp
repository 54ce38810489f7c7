// The viewer's costs: from an accepted reply to its frame on the screen (painted by
// the command's drawing path, enlarged and blitted by the picture view), the CPU
// the worker spends while a slow reply trickles in, the memory over 1,000 live
// frames, and live frames a second at the line's pace. Runs on the offscreen
// platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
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

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// The whole window live against an emulated board: memory after 100 frames and
// after 1,000 more.
void BM_MemoryOverFrames(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("xga16"));
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
  QTemporaryDir dir;
  long before = 0, after = 0;
  for (auto _ : state) {
    ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()),
                   QString::fromStdString(b->Path()), std::chrono::milliseconds(0));
    w.show();
    while (w.FramesShown() < 100) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    before = ResidentKb();
    while (w.FramesShown() < 1100) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    after = ResidentKb();
    w.close();
  }
  state.counters["rss_kb_at_100"] = static_cast<double>(before);
  state.counters["rss_growth_kb_over_1000"] = static_cast<double>(after - before);
}
BENCHMARK(BM_MemoryOverFrames)->Iterations(1)->Unit(benchmark::kSecond);

// Live back to back at 40x30 over a board paced at 115200 baud (after the memory
// figure, which it would otherwise raise by what its thread leaves): frames a second,
// counted from the second frame (the first opens the line) over a few seconds,
// against the line's limit with the line held and a quiet look the next frame's
// drain: 1 / (max(100 ms, T) + 50 ms), T the reply's time on the line (as
// line_bench models quorlen1-grab --watch). ratio is measured / model.
void BM_LiveFramesPerSecond(benchmark::State& state) {
  board::BoardConfig config;
  config.reply = board::DemoReply(*board::FindDemoScreen("vga16"));
  config.baud = 115200;
  auto b = bench::StartBoardOrSkip(state, config);
  if (!b) return;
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
  state.counters["ratio"] = fps / model;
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
