// The viewer's window: the port box, live/pause and one-capture buttons, the zoom,
// the picture and below it the status line as the command writes it. Captures
// run on the worker's thread; the window only ever shows their frames.
#pragma once
#include <QMainWindow>

class QMimeData;

#include <memory>
#include <string>

#include "viewer/capture_worker.h"
#include "viewer/picture.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;

namespace quorlen1::viewer {

// Copy text's second format: the screen in the device font's own code points
// (UTF-8), for a program that shows it with that font.
constexpr char kFontTextMime[] = "text/x-quorlen1-font-text";

class PortListModel;
class PortSource;

class ViewerWindow : public QMainWindow {
  Q_OBJECT

 public:
  // port empty: the last port of the settings, if any. interval: between the
  // starts of live captures (0: back to back).
  ViewerWindow(std::unique_ptr<ViewerLines> lines, std::unique_ptr<PortSource> ports,
               const QString& port, std::chrono::milliseconds interval,
               QWidget* parent = nullptr);
  ~ViewerWindow() override;

  // What the window shows, for tests.
  QString StatusText() const;
  bool Stale() const { return stale_; }
  std::uint64_t FramesShown() const { return framesShown_; }
  PictureView& View() { return *view_; }
  PortListModel& Ports() { return *model_; }
  CaptureWorker& Worker() { return *worker_; }
  std::shared_ptr<const ScreenSnapshot> Screen() const { return shown_; }

 public slots:
  void ChoosePort(const QString& port);
  void SetLive(bool live);
  // Take any reply the exchange takes whole (a board of another kind); kept
  // in the settings for the next start.
  void SetAcceptAny(bool acceptAny);
  bool AcceptAny() const;
  void CaptureOnce();
  void SetZoom(int zoom);
  bool SavePng(const QString& path);  // the picture at the zoom (fit: 1) as PNG
  void CopyPicture();
  void CopyText();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void ShowFrame(const quorlen1::viewer::Frame& frame);

 private:
  void BuildActions();
  int SaveScale() const;
  QMimeData* PictureMime() const;
  void Say(const QString& text);
  void StartDrag();

  DeviceFont font_;
  CaptureWorker* worker_ = nullptr;  // owned; stopped before the window goes
  std::unique_ptr<CaptureWorker> workerOwner_;
  PortListModel* model_ = nullptr;
  QComboBox* portBox_ = nullptr;
  QComboBox* zoomBox_ = nullptr;
  QToolButton* liveButton_ = nullptr;
  QToolButton* anyButton_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  PictureView* view_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* staleMark_ = nullptr;
  std::shared_ptr<const ScreenSnapshot> shown_;  // the screen in the picture
  bool stale_ = false;
  std::uint64_t framesShown_ = 0;
  std::uint64_t lastSerial_ = 0;
};

}  // namespace quorlen1::viewer
