#include "viewer/capture_worker.h"

#include <cstdio>

#include "capture/judge.h"
#include "emulator/demo.h"

namespace quorlen1::viewer {

using Clock = std::chrono::steady_clock;

CaptureWorker::CaptureWorker(std::unique_ptr<ViewerLines> lines, QObject* parent)
    : QObject(parent), lines_(std::move(lines)) {
  qRegisterMetaType<Frame>();
  thread_ = std::thread([this] { Run(); });
}

CaptureWorker::~CaptureWorker() { Stop(); }

void CaptureWorker::SetPort(const std::string& port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port == port_) return;
    port_ = port;
    ++portGeneration_;
    // Under the lock: the worker clears cancels before it starts a capture, so this
    // one can only reach the capture of the old port.
    lines_->Cancel();
  }
  wake_.notify_all();
}

std::string CaptureWorker::Port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

void CaptureWorker::SetLive(bool live) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_ = live;
  }
  wake_.notify_all();
}

bool CaptureWorker::Live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

void CaptureWorker::SetInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interval_ = interval;
  }
  wake_.notify_all();
}

void CaptureWorker::SetAcceptAny(bool acceptAny) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptAny_ = acceptAny;
}

bool CaptureWorker::AcceptAny() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acceptAny_;
}

void CaptureWorker::CaptureOnce() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    once_ = true;
  }
  wake_.notify_all();
}

void CaptureWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    lines_->Cancel();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CaptureWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point lastStart{};
  for (;;) {
    // Waiting here costs no CPU: nothing wakes the thread but a request or the
    // next live capture's time.
    const auto due = [&] {
      return stop_ || once_ || (live_ && !port_.empty() && Clock::now() >= lastStart + interval_);
    };
    while (!due()) {
      if (live_ && !port_.empty()) {
        wake_.wait_until(lock, lastStart + interval_);
      } else {
        wake_.wait(lock);
      }
    }
    if (stop_) return;
    once_ = false;
    if (port_.empty()) continue;
    const std::string port = port_;
    const std::uint64_t generation = portGeneration_;
    lastStart = Clock::now();
    lines_->TakeCancel();  // a cancel meant for an earlier capture
    lock.unlock();
    Frame frame = CaptureNow(port);
    const bool cancelled = lines_->TakeCancel();
    lock.lock();
    if (stop_) return;
    // A cancelled capture is no frame (a port change or the end), unless it was
    // accepted before the cancel came: a frame received is never dropped.
    if (!frame.accepted && (cancelled || generation != portGeneration_)) continue;
    frame.serial = ++serial_;
    // Unlocked, so that a receiver connected directly may call back in.
    lock.unlock();
    emit frameReady(frame);
    lock.lock();
  }
}

Frame CaptureWorker::CaptureNow(const std::string& port) {
  Frame frame;
  frame.port = port;
  std::string line = port;
  if (port.rfind(kDemoPrefix, 0) == 0) {
    const std::string name = port.substr(sizeof kDemoPrefix - 1);
    if (name != demoName_) {
      const board::DemoScreen* screen = board::FindDemoScreen(name);
      std::string why = "no demo screen '" + name + "' (" + board::DemoScreenNames() + ")";
      demoName_.clear();
      if (screen == nullptr || !lines_->StartDemoBoard(board::DemoReply(*screen), &demoPort_, &why)) {
        frame.status = "Error";
        frame.reason = "cannot start the demo board: " + why;
        frame.ended = Clock::now();
        return frame;
      }
      demoName_ = name;
    }
    line = demoPort_;
  }
  auto snap = std::make_shared<ScreenSnapshot>();
  std::unique_ptr<PortSystem> ports = lines_->CapturePorts();
  JudgeOptions options;
  options.acceptAny = AcceptAny();
  // A capture that went wrong makes the next drain of the same line longer.
  options.quietMs = quietFor_ == line ? nextQuietMs_ : kQuietWaitMs;
  options.accessHint = [this](const std::string& p) { return lines_->AccessHint(p); };
  options.reportAssertion = [](const char* file, int at) {
    std::fprintf(stderr, "%s:%d: assertion failed\n", file, at);
  };
  ReadLog log;
  const JudgedCapture judged = CaptureAndJudge(*ports, line, *snap, log, options);
  quietFor_ = line;
  nextQuietMs_ = judged.nextQuietMs;
  frame.ended = Clock::now();
  frame.accepted = judged.ok();
  frame.status = judged.StatusLines();
  frame.reason = judged.reason;
  if (frame.accepted) frame.snapshot = std::move(snap);
  return frame;
}

}  // namespace quorlen1::viewer
