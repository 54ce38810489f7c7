// Captures on a thread of its own, so the window never waits for a line: live
// (back to back, or one every interval), or one at a time. Each finished capture
// is one Frame, numbered in order, painted at scale 1 on the worker's thread and
// put in a one-slot mailbox: a newer frame replaces one not yet taken, so the
// window is never behind the line however slowly it paints.
//
// A port that does not open (missing, busy, refused) is tried again after a
// pause that grows from kFirstRetry to kLastRetry, so a viewer left open on an
// unplugged board costs nothing; RetryNow() (a port came or went) and a new
// port try at once. Any other failure is retried at the live pace: the drain of
// the next capture already waits longer after a reply that ended short.
//
// While live, the line is held from frame to frame (capture/judge.h HeldLine),
// as quorlen1-grab --watch holds it: no other program takes it between frames,
// and a frame that found the line quiet after its reply is the next one's
// drain. A frame that went wrong, a pause, a new port and Stop() give it back
// as a close would; a capture outside live never keeps it.
#pragma once
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/raster/raster_surface.h"
#include "screen/snapshot.h"
#include "viewer/viewer_lines.h"

namespace quorlen1::viewer {

using Clock = std::chrono::steady_clock;

// The pause before the next try after n opens in a row failed (n >= 1): doubling
// from kFirstRetry, at most kLastRetry.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLastRetry{4000};
std::chrono::milliseconds RetryDelay(int failedOpens);

struct Frame {
  std::uint64_t serial = 0;  // 1, 2, 3 ... for the worker's finished captures
  std::string port;          // as chosen (a demo name stays a demo name)
  bool accepted = false;
  std::string status;        // as the command writes it: the status line, or "Error"
  std::string reason;        // after "Error": the command's reason
  // The drain before this capture proved the last accepted frame misframed: a
  // window that shows that frame withdraws it (retraction says why).
  bool retracted = false;
  std::string retraction;
  std::shared_ptr<const ScreenSnapshot> snapshot;  // the accepted screen; null on Error
  // The accepted screen painted at scale 1, the pixels of quorlen1-grab -o; null
  // when it could not be painted (paintError says why).
  std::shared_ptr<const RgbImage> picture;
  std::string paintError;
  Clock::time_point ended;   // when the capture returned
  // When the reply was whole, before the judge's look after it (its last
  // capture's, when a second one had to agree); unset when none was.
  Clock::time_point replyWhole{};
  // Live after a failed open: the next try comes this long after ended (0: none
  // is planned, or at the live pace).
  std::chrono::milliseconds retryIn{0};
};

// A read of the capture in flight, as the core reports it (ReadProgress).
struct Progress {
  std::string port;
  const char* block = "header";  // ReadLog::BlockName()
  std::uint32_t got = 0;
  std::uint32_t asked = 0;
  // Until the read gives up at the latest (its total time-out); kNoLimit when none.
  std::uint32_t msLeft = 0;
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
};

// What the worker waits on: the steady clock, or a test's.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual Clock::time_point Now() = 0;
  // Waits on wake (lock held) until Now() reaches at, or a notify; may return early.
  virtual void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         Clock::time_point at) = 0;
};
std::shared_ptr<WorkerClock> SteadyWorkerClock();

class CaptureWorker : public QObject {
  Q_OBJECT

 public:
  explicit CaptureWorker(std::unique_ptr<ViewerLines> lines, QObject* parent = nullptr);
  CaptureWorker(std::unique_ptr<ViewerLines> lines, std::shared_ptr<WorkerClock> clock,
                QObject* parent = nullptr);
  // Stop() first.
  ~CaptureWorker() override;

  // The port for the next capture; a capture of another port in flight is
  // cancelled (and gives no frame). The first capture of a new port starts at once.
  void SetPort(const std::string& port);
  std::string Port() const;
  // Live: a capture starts interval after the last one started (0: at once).
  // Pausing gives a held line back at once, or as the capture in flight ends.
  void SetLive(bool live);
  bool Live() const;
  void SetInterval(std::chrono::milliseconds interval);
  // Take any reply the exchange takes whole, as quorlen1-grab --accept-any does:
  // for a board of another kind (a bigger tile map, another display type). A
  // change captures again at once (CaptureAgain).
  void SetAcceptAny(bool acceptAny);
  bool AcceptAny() const;
  // One capture now, or right after the one in flight; live or not.
  void CaptureOnce();
  // A switch the user made (Any board, Refresh): the capture in flight is
  // cancelled (no frame comes of it) and one starts at once, live or not. The
  // long quiet the line owes after a reply that was refused or cut short is
  // forgiven for that capture, which drains as after one that stood: the user
  // has just said how that reply is to be taken. The doubt it left stays, so
  // the next screen still needs a second capture that agrees.
  void CaptureAgain();
  // Live and waiting after failed opens: the next try now (the pause after it
  // goes on growing if it fails too).
  void RetryNow();
  // Ends a capture in flight at once (the line given back as found); no frame or
  // signal comes after this returns, and no line is held any more. A thread that
  // has only a picture left to paint is left to end by itself (its line given
  // back here first), so this never waits for a paint. Idempotent.
  void Stop();
  // Stop() for an ending that closes no window (GiveBackEveryLine): on the
  // worker's own thread, which cannot wait for itself, it only gives the line
  // back, taking no lock another thread may hold for good.
  void StopForEnding();

  // The newest frame not yet taken, and that frame's slot emptied.
  std::optional<Frame> TakeFrame();
  // The newest read progress not yet taken.
  std::optional<Progress> TakeProgress();
  // Finished captures, including any a newer one replaced before it was taken.
  std::uint64_t Finished() const;
  // The line is held open between live frames now.
  bool HoldsLine() const;
  // Told on the painting thread of each screen it has painted, before any frame
  // of it can be handed over, whether that screen stands or not: for a test's
  // log of what happened in which order. Set before the first capture.
  void OnPainted(std::function<void(const ScreenSnapshot& painted)> call);

 signals:
  // The mailbox went from empty to full; sent once until TakeFrame() empties it.
  void frameWaiting();
  // New read progress, at most ten times a second; sent once until taken.
  void progressWaiting();

 private:
  struct State;
  struct PaintJob;
  static void Run(const std::shared_ptr<State>& state);
  // The painting thread: one screen at a time, the newest asked for.
  static void Paint(const std::shared_ptr<State>& state);
  // hold: on the held line (opened by the first capture that needs it). *ahead:
  // the painting of the screen the capture took whole, when one was started.
  static Frame CaptureNow(State& state, const std::string& port, bool hold, bool* openFailed,
                          std::shared_ptr<PaintJob>* ahead);
  // Worker thread: whether the device font is open (opened on first use).
  static bool FontOpen(State& state);
  // Worker thread: asks the painting thread for snap's picture (a copy of it).
  static std::shared_ptr<PaintJob> StartPaint(State& state, const ScreenSnapshot& snap);
  // Worker thread: frame's picture, from ahead when it painted the same screen;
  // waits for the painting thread, until it is done or stopped.
  static void PictureOf(State& state, std::shared_ptr<PaintJob> ahead, Frame& frame);
  static void Publish(State& state, Frame frame);
  static void ReleaseLine(State& state);
  static void Notify(State& state, bool frame);

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread painter_;
};

// Every capture worker there is stopped (StopForEnding), its line given back:
// for exit(), std::terminate and a fatal message, which close no window.
void GiveBackEveryLine();

}  // namespace quorlen1::viewer

Q_DECLARE_METATYPE(quorlen1::viewer::Frame)
