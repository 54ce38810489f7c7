// Captures on a thread of its own, so the window never waits for a line: live
// (back to back, or one every interval), or one at a time. Each finished capture
// is one Frame, numbered in order and handed over exactly once through
// frameReady (queued to the receiver's thread).
#pragma once
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "screen/snapshot.h"
#include "viewer/viewer_lines.h"

namespace quorlen1::viewer {

// A port name that asks for a built-in demo screen instead of a line.
constexpr char kDemoPrefix[] = "demo:";

struct Frame {
  std::uint64_t serial = 0;  // 1, 2, 3 ... for the worker's finished captures
  std::string port;          // as chosen (a demo name stays a demo name)
  bool accepted = false;
  std::string status;        // as the command writes it: the status line, or "Error"
  std::string reason;        // after "Error": the command's reason
  std::shared_ptr<const ScreenSnapshot> snapshot;  // the accepted screen; null on Error
  std::chrono::steady_clock::time_point ended;     // when the capture returned
};

class CaptureWorker : public QObject {
  Q_OBJECT

 public:
  explicit CaptureWorker(std::unique_ptr<ViewerLines> lines, QObject* parent = nullptr);
  // Stop() first.
  ~CaptureWorker() override;

  ViewerLines& lines() { return *lines_; }

  // The port for the next capture; a capture of another port in flight is
  // cancelled (and gives no frame).
  void SetPort(const std::string& port);
  std::string Port() const;
  // Live: a capture starts interval after the last one started (0: at once).
  void SetLive(bool live);
  bool Live() const;
  void SetInterval(std::chrono::milliseconds interval);
  // Take any reply the exchange takes whole, as quorlen1-grab --accept-any does:
  // for a board of another kind (a bigger tile map, another display type).
  void SetAcceptAny(bool acceptAny);
  bool AcceptAny() const;
  // One capture now, or right after the one in flight; live or not.
  void CaptureOnce();
  // Ends a capture in flight at once (the line given back as found) and joins the
  // thread; no frame is emitted after this returns. Idempotent.
  void Stop();

 signals:
  void frameReady(const quorlen1::viewer::Frame& frame);

 private:
  void Run();
  Frame CaptureNow(const std::string& port);

  std::unique_ptr<ViewerLines> lines_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string port_;
  std::uint64_t portGeneration_ = 0;
  bool live_ = false;
  bool once_ = false;
  bool stop_ = false;
  std::chrono::milliseconds interval_{0};
  bool acceptAny_ = false;
  std::uint64_t serial_ = 0;
  // The demo board's port for the demo name it serves (worker thread only).
  std::string demoName_, demoPort_;
  // The quiet the next capture's drain needs, after one that went wrong, and the
  // line it was for (worker thread only).
  std::uint32_t nextQuietMs_ = 0;
  std::string quietFor_;
  std::thread thread_;
};

}  // namespace quorlen1::viewer

Q_DECLARE_METATYPE(quorlen1::viewer::Frame)
