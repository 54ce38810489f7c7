#include "viewer/capture_worker.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "capture/judge.h"
#include "emulator/demo_line.h"
#include "session/line_session.h"
#include "platform/raster/snapshot_image.h"
#include "viewer/picture.h"

namespace quorlen1::viewer {
namespace {

class SteadyClock : public WorkerClock {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 Clock::time_point at) override {
    wake.wait_until(lock, at);
  }
};

// Read progress is told at most this often, and only for a capture that has
// lasted a while: a quick one would only make the status bar flicker.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr auto kProgressAfter = std::chrono::milliseconds(300);

// What the judge learns of the lines, kept in the system's store (or here, when
// there is none), with one hook: Forgive() lowers the quiet the next line
// opened owes to that of a capture that stood, once. The judge loads a line's
// memory each time it opens it, so this reaches the next capture and no other.
class ForgivingMemories : public LineMemoryStore {
 public:
  explicit ForgivingMemories(LineMemoryStore* store) : store_(store) {}

  void Forgive() { forgive_ = true; }

  LineMemory Load(const std::string& key) override {
    LineMemory memory;
    if (store_ != nullptr) {
      memory = store_->Load(key);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = kept_.find(key);
      if (it != kept_.end()) memory = it->second;
    }
    if (forgive_.exchange(false)) memory.owedQuietMs = std::min(memory.owedQuietMs, kQuietWaitMs);
    return memory;
  }

  void Save(const std::string& key, const LineMemory& memory) override {
    if (store_ != nullptr) {
      store_->Save(key, memory);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[key] = memory;
  }

 private:
  LineMemoryStore* store_;
  std::atomic<bool> forgive_{false};
  std::mutex mutex_;
  std::map<std::string, LineMemory> kept_;
};

// The workers there are, for an ending that closes no window.
std::mutex gWorkersMutex;
std::vector<CaptureWorker*> gWorkers;

}  // namespace

void GiveBackEveryLine() {
  std::lock_guard<std::mutex> lock(gWorkersMutex);
  for (CaptureWorker* worker : gWorkers) worker->StopForEnding();
}

std::chrono::milliseconds RetryDelay(int failedOpens) {
  std::chrono::milliseconds delay = kFirstRetry;
  for (int i = 1; i < failedOpens && delay < kLastRetry; ++i) delay *= 2;
  return std::min(delay, kLastRetry);
}

std::shared_ptr<WorkerClock> SteadyWorkerClock() { return std::make_shared<SteadyClock>(); }

// Everything the thread touches, shared with it: a thread left to finish a paint
// after Stop() keeps this alive and never reaches the CaptureWorker again.
struct CaptureWorker::State {
  std::unique_ptr<ViewerLines> lines;
  std::shared_ptr<WorkerClock> clock;

  std::mutex mutex;  // guards the requests and the schedule below
  std::condition_variable wake;
  std::string port;
  std::uint64_t portGeneration = 0;
  bool live = false;
  bool once = false;
  bool forgive = false;  // the next capture's line owes no long quiet (CaptureAgain)
  bool stop = false;
  bool painting = false;  // the thread has only a picture to paint
  bool capturing = false;  // the thread is in a capture, and it alone uses the held line
  std::chrono::milliseconds interval{0};
  bool acceptAny = false;
  std::uint64_t serial = 0;
  int failedOpens = 0;            // in a row, for the port now chosen
  Clock::time_point retryAt{};    // no live try before this
  // The session on the line, which holds it between live frames: used by the
  // thread while capturing, its line given back by any thread under mutex while
  // not. holding: a line is held, as of the last capture.
  std::unique_ptr<board::DemoLines> demo;
  std::unique_ptr<ForgivingMemories> memories;
  std::unique_ptr<LineSession> session;
  bool holding = false;

  // The font the pictures are painted with: opened on the worker thread on first
  // use, before the first paint is asked for; used by the painting thread alone.
  std::unique_ptr<DeviceFont> font;

  // The painting thread's: the screen it is to paint next (a newer one replaces
  // it), whether it is painting, and the end asked of it.
  std::mutex paintMutex;
  std::condition_variable paintWake;  // a job or the end for the painter, a job done for the worker
  std::shared_ptr<PaintJob> paintNext;
  bool paintBusy = false;
  bool paintStop = false;
  std::function<void(const ScreenSnapshot&)> painted;

  std::mutex boxMutex;  // the mailbox
  std::optional<Frame> frame;
  std::optional<Progress> progress;
  bool progressPending = false;
  std::atomic<std::uint64_t> finished{0};

  std::mutex ownerMutex;  // signals go out only while the owner is there
  CaptureWorker* owner = nullptr;
};

// One screen to paint, and its picture once painted.
struct CaptureWorker::PaintJob {
  std::shared_ptr<const ScreenSnapshot> snapshot;  // a copy: the judge may read the reply again
  std::shared_ptr<RgbImage> picture;               // when painted
  std::string why;                                 // when it could not be
  bool done = false;                               // under paintMutex
};

CaptureWorker::CaptureWorker(std::unique_ptr<ViewerLines> lines, QObject* parent)
    : CaptureWorker(std::move(lines), SteadyWorkerClock(), parent) {}

CaptureWorker::CaptureWorker(std::unique_ptr<ViewerLines> lines,
                             std::shared_ptr<WorkerClock> clock, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
  qRegisterMetaType<Frame>();
  state_->lines = std::move(lines);
  state_->clock = std::move(clock);
  ViewerLines& system = *state_->lines;
  state_->demo = std::make_unique<board::DemoLines>(
      [&system](const std::vector<std::uint8_t>& reply, std::string* port, std::string* why) {
        return system.StartDemoBoard(reply, port, why);
      });
  // What the captures learn of the line: the next drain, a second witness.
  state_->memories = std::make_unique<ForgivingMemories>(system.LineMemories());
  state_->session = std::make_unique<LineSession>(
      [&system](std::uint32_t, ReadProgress progress) { return system.CapturePorts(std::move(progress)); },
      state_->memories.get());
  state_->session->Supply(ConnectorKind::DemoBoard, *state_->demo);
  // A line held live is served to other programs at each frame; a busy one is
  // asked of the program holding it. (A demo board is never shared.)
  state_->session->Share(system.Sharing());
  state_->owner = this;
  thread_ = std::thread([state = state_] { Run(state); });
  painter_ = std::thread([state = state_] { Paint(state); });
  std::lock_guard<std::mutex> lock(gWorkersMutex);
  gWorkers.push_back(this);
}

CaptureWorker::~CaptureWorker() {
  {
    std::lock_guard<std::mutex> lock(gWorkersMutex);
    gWorkers.erase(std::remove(gWorkers.begin(), gWorkers.end(), this), gWorkers.end());
  }
  Stop();
}

void CaptureWorker::StopForEnding() {
  if (std::this_thread::get_id() != thread_.get_id()) {
    Stop();
    return;
  }
  // An exception that ended the worker's own capture: nothing else uses the line
  // now, and this thread may hold the state's lock already.
  State& s = *state_;
  std::unique_lock<std::mutex> owner(s.ownerMutex, std::try_to_lock);
  if (owner.owns_lock()) s.owner = nullptr;
  std::unique_lock<std::mutex> lock(s.mutex, std::try_to_lock);
  s.stop = true;
  ReleaseLine(s);
}

void CaptureWorker::SetPort(const std::string& port) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (port == s.port) return;
    s.port = port;
    ++s.portGeneration;
    s.failedOpens = 0;
    s.retryAt = {};
    s.forgive = true;  // a switch the user made, as CaptureAgain
    // Under the lock: the worker clears cancels before it starts a capture, so this
    // one can only reach the capture of the old port.
    s.lines->Cancel();
    // The old port's line goes now, or as its capture in flight ends.
    if (!s.capturing) ReleaseLine(s);
  }
  s.wake.notify_all();
}

std::string CaptureWorker::Port() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->port;
}

void CaptureWorker::SetLive(bool live) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->live = live;
    // Paused, the line is free for another program at once; a capture in
    // flight gives it back as it ends.
    if (!live && !state_->capturing) ReleaseLine(*state_);
  }
  state_->wake.notify_all();
}

bool CaptureWorker::Live() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->live;
}

void CaptureWorker::SetInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interval = interval;
  }
  state_->wake.notify_all();
}

void CaptureWorker::SetAcceptAny(bool acceptAny) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->acceptAny == acceptAny) return;
    state_->acceptAny = acceptAny;
  }
  CaptureAgain();
}

void CaptureWorker::CaptureAgain() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forgive = true;
    s.once = true;
    s.retryAt = {};
    // Under the lock, as for a new port: this can only reach a capture in flight.
    if (s.capturing) s.lines->Cancel();
  }
  s.wake.notify_all();
}

bool CaptureWorker::AcceptAny() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->acceptAny;
}

void CaptureWorker::CaptureOnce() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->once = true;
  }
  state_->wake.notify_all();
}

void CaptureWorker::RetryNow() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->retryAt = {};
  }
  state_->wake.notify_all();
}

void CaptureWorker::Stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.ownerMutex);
    s.owner = nullptr;
  }
  bool painting = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.lines->Cancel();
    painting = s.painting;
    // Given back here, on the way out: a thread left painting would give it
    // back only after the process has ended.
    if (!s.capturing) ReleaseLine(s);
  }
  s.wake.notify_all();
  if (thread_.joinable()) {
    if (painting) {
      thread_.detach();  // it ends after the paint, touching only s
    } else {
      thread_.join();
      std::lock_guard<std::mutex> lock(s.mutex);
      ReleaseLine(s);  // held by a capture that Stop() ended
    }
  }
  bool paintBusy = false;
  {
    std::lock_guard<std::mutex> lock(s.paintMutex);
    s.paintStop = true;
    paintBusy = s.paintBusy;
  }
  s.paintWake.notify_all();
  if (painter_.joinable()) {
    if (paintBusy) {
      painter_.detach();  // ends after its paint, touching only s
    } else {
      painter_.join();
    }
  }
}

void CaptureWorker::OnPainted(std::function<void(const ScreenSnapshot&)> call) {
  std::lock_guard<std::mutex> lock(state_->paintMutex);
  state_->painted = std::move(call);
}

bool CaptureWorker::FontOpen(State& s) {
  if (!s.font) s.font = std::make_unique<DeviceFont>(s.lines->FindFont());
  return s.font->Ok();
}

std::shared_ptr<CaptureWorker::PaintJob> CaptureWorker::StartPaint(State& s, const ScreenSnapshot& snap) {
  if (!FontOpen(s)) return nullptr;
  auto job = std::make_shared<PaintJob>();
  job->snapshot = std::make_shared<const ScreenSnapshot>(snap);
  {
    std::lock_guard<std::mutex> lock(s.paintMutex);
    s.paintNext = job;  // one asked for earlier and not started is not wanted any more
  }
  s.paintWake.notify_all();
  return job;
}

void CaptureWorker::Paint(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.paintMutex);
  for (;;) {
    s.paintWake.wait(lock, [&s] { return s.paintStop || s.paintNext != nullptr; });
    if (s.paintStop) return;
    const std::shared_ptr<PaintJob> job = std::move(s.paintNext);
    s.paintNext.reset();
    s.paintBusy = true;
    const auto painted = s.painted;
    lock.unlock();
    auto picture = std::make_shared<RgbImage>();
    std::string why;
    const bool ok = PaintSnapshot(*job->snapshot, *s.font->Font(), 1, picture.get(), &why);
    if (painted) painted(*job->snapshot);
    lock.lock();
    s.paintBusy = false;
    if (ok) {
      job->picture = std::move(picture);
    } else {
      job->why = why;
    }
    job->done = true;
    s.paintWake.notify_all();
  }
}

namespace {
bool SameScreen(const ScreenSnapshot& a, const ScreenSnapshot& b) {
  return a.cols == b.cols && a.rows == b.rows && a.displayType == b.displayType &&
         a.tileMode == b.tileMode && a.words == b.words && a.colors == b.colors;
}
}  // namespace

void CaptureWorker::PictureOf(State& s, std::shared_ptr<PaintJob> ahead, Frame& frame) {
  if (!FontOpen(s)) {
    frame.paintError = s.font->Error();
    return;
  }
  // The judge drops a screen it reads again; this makes sure of it: a picture of
  // any other screen than the one that stood is never handed over.
  if (!ahead || !SameScreen(*ahead->snapshot, *frame.snapshot)) ahead = StartPaint(s, *frame.snapshot);
  std::unique_lock<std::mutex> lock(s.paintMutex);
  s.paintWake.wait(lock, [&] { return ahead->done || s.paintStop; });
  if (!ahead->done) return;  // stopped: no frame is handed over
  if (ahead->picture) {
    frame.picture = std::move(ahead->picture);
  } else {
    frame.paintError = ahead->why;
  }
}

void CaptureWorker::ReleaseLine(State& s) {
  s.session->Release();  // closes the line, as the exchange's own close would
  s.holding = false;
}

bool CaptureWorker::HoldsLine() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->holding;
}

std::optional<Frame> CaptureWorker::TakeFrame() {
  std::lock_guard<std::mutex> lock(state_->boxMutex);
  std::optional<Frame> frame;
  frame.swap(state_->frame);
  return frame;
}

std::optional<Progress> CaptureWorker::TakeProgress() {
  std::lock_guard<std::mutex> lock(state_->boxMutex);
  std::optional<Progress> progress;
  progress.swap(state_->progress);
  state_->progressPending = false;
  return progress;
}

std::uint64_t CaptureWorker::Finished() const { return state_->finished.load(); }

void CaptureWorker::Notify(State& s, bool frame) {
  std::lock_guard<std::mutex> lock(s.ownerMutex);
  if (s.owner == nullptr) return;
  if (frame) {
    emit s.owner->frameWaiting();
  } else {
    emit s.owner->progressWaiting();
  }
}

void CaptureWorker::Publish(State& s, Frame frame) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(s.boxMutex);
    wasEmpty = !s.frame.has_value();
    s.frame = std::move(frame);  // an older frame not taken yet is dropped
    s.progress.reset();          // progress of a read that has ended
  }
  s.finished.fetch_add(1);
  if (wasEmpty) Notify(s, true);
}

void CaptureWorker::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  Clock::time_point lastStart{};
  for (;;) {
    // Waiting here costs no CPU: nothing wakes the thread but a request or the
    // next live capture's time.
    const auto nextLive = [&] { return std::max(lastStart + s.interval, s.retryAt); };
    const auto due = [&] {
      return s.stop || s.once || (s.live && !s.port.empty() && s.clock->Now() >= nextLive());
    };
    while (!due()) {
      if (s.live && !s.port.empty()) {
        s.clock->WaitUntil(s.wake, lock, nextLive());
      } else {
        s.wake.wait(lock);
      }
    }
    if (s.stop) return;
    s.once = false;
    if (s.port.empty()) continue;
    const std::string port = s.port;
    const std::uint64_t generation = s.portGeneration;
    lastStart = s.clock->Now();
    s.lines->TakeCancel();  // a cancel meant for an earlier capture
    if (s.forgive) s.memories->Forgive();
    s.forgive = false;
    const bool hold = s.live;
    if (!hold) ReleaseLine(s);
    s.capturing = true;
    lock.unlock();
    bool openFailed = false;
    std::shared_ptr<PaintJob> ahead;
    Frame frame = CaptureNow(s, port, hold, &openFailed, &ahead);
    const bool cancelled = s.lines->TakeCancel();
    lock.lock();
    s.capturing = false;
    // Kept only while the live frames of the same port stand; after anything
    // else the next frame opens the line as a single capture would. (A cancel
    // ends every later call of the ports it reached.)
    if (!frame.accepted || cancelled || generation != s.portGeneration || !s.live || s.stop) {
      ReleaseLine(s);
    } else {
      s.holding = s.session->Holds();
    }
    if (s.stop) return;
    // A cancelled capture is no frame (a port change or the end), unless it was
    // accepted before the cancel came: a frame received is never dropped.
    if (!frame.accepted && (cancelled || generation != s.portGeneration)) continue;
    if (generation == s.portGeneration) {
      if (openFailed) {
        const auto delay = RetryDelay(++s.failedOpens);
        s.retryAt = frame.ended + delay;
        if (s.live) frame.retryIn = delay;
      } else {
        s.failedOpens = 0;
        s.retryAt = {};
      }
    }
    frame.serial = ++s.serial;
    if (frame.accepted) {
      s.painting = true;
      lock.unlock();
      PictureOf(s, std::move(ahead), frame);
      lock.lock();
      s.painting = false;
      if (s.stop) return;
    }
    Publish(s, std::move(frame));
  }
}

Frame CaptureWorker::CaptureNow(State& s, const std::string& port, bool hold, bool* openFailed,
                                std::shared_ptr<PaintJob>* ahead) {
  Frame frame;
  frame.port = port;
  bool acceptAny = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    acceptAny = s.acceptAny;
  }
  auto snap = std::make_shared<ScreenSnapshot>();
  ReadLog log;
  // The reads of the reply as they go, for the status line; not the look after
  // the colour block, which is no block of the reply.
  const Clock::time_point started = Clock::now();
  Clock::time_point lastTold{};
  ReadProgress progress = [&](std::uint32_t got, std::uint32_t asked, std::uint32_t msLeft) {
    if (log.afterReply() != AfterReply::NotChecked) return;
    const Clock::time_point now = Clock::now();
    if (now - started < kProgressAfter) return;
    if (now - lastTold < kProgressEvery && got != asked) return;
    lastTold = now;
    Progress p;
    p.port = port;
    p.block = log.BlockName();
    p.got = got;
    p.asked = asked;
    p.msLeft = Progress::kNoLimit;
    if (msLeft != Progress::kNoLimit) {
      // The latest the read can last is its total time-out; while bytes flow, the
      // interval time-out the port reports is always near and says nothing.
      const CommTimeouts& t = kCaptureTimeouts;
      const auto total = log.ReadStarted() + std::chrono::milliseconds(
          std::uint64_t{t.ReadTotalTimeoutMultiplier} * asked + t.ReadTotalTimeoutConstant);
      p.msLeft = static_cast<std::uint32_t>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(total - now).count()));
    }
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(s.boxMutex);
      s.progress = std::move(p);
      tell = !s.progressPending;
      s.progressPending = true;
    }
    if (tell) Notify(s, false);
  };
  SessionCapture request;
  request.hold = hold;
  request.progress = std::move(progress);
  JudgeOptions options;
  options.acceptAny = acceptAny;
  options.accessHint = [&s](const std::string& p) { return s.lines->AccessHint(p); };
  options.reportAssertion = [](const char* file, int at) {
    std::fprintf(stderr, "%s:%d: assertion failed\n", file, at);
  };
  // The picture is painted while the judge looks after the reply; one of a
  // screen read again is let go (a paint already begun ends unused).
  options.replyWhole = [&s, &frame, ahead](const ScreenSnapshot& whole, const std::string&) {
    frame.replyWhole = s.clock->Now();
    *ahead = StartPaint(s, whole);
  };
  options.replyDropped = [&s, &frame, ahead] {
    frame.replyWhole = {};
    if (*ahead) {
      std::lock_guard<std::mutex> lock(s.paintMutex);
      if (s.paintNext == *ahead) s.paintNext.reset();
    }
    ahead->reset();
  };
  const JudgedCapture judged = s.session->Capture(port, request, options, *snap, log);
  frame.retracted = judged.retracted;
  frame.retraction = judged.retraction;
  frame.ended = s.clock->Now();
  frame.accepted = judged.ok();
  frame.status = judged.StatusLines();
  frame.reason = judged.reason;
  *openFailed = judged.outcome.step == CaptureStep::Open;
  if (frame.accepted) {
    frame.snapshot = std::move(snap);
  } else {
    ahead->reset();
  }
  return frame;
}

}  // namespace quorlen1::viewer
