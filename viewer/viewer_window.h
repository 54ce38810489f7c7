// The viewer's window: the port box, live/pause and one-capture buttons, the zoom,
// the picture and below it the status line as the command writes it. Captures
// run on the worker's thread; the window only ever shows their frames.
#pragma once
#include <QMainWindow>

#include <functional>
#include <vector>

class QMimeData;

#include <QDeadlineTimer>
#include <QRect>
#include <QStringListModel>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>

#include "viewer/capture_worker.h"
#include "viewer/picture.h"

class QAction;
class QComboBox;
class QTimer;
class QDialog;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace quorlen1::viewer {

// Copy text's second format: the screen in the device font's own code points
// (UTF-8), for a program that shows it with that font.
constexpr char kFontTextMime[] = "text/x-quorlen1-font-text";

class PortListModel;
class PortSource;
class StatusLine;

// geometry (a window's frame) moved and, if it must be, shrunk to lie within
// available (a screen's available area).
QRect KeepWithin(const QRect& geometry, const QRect& available);

// What the window's actions are, for the menus, the context menu and the keys:
// each is one QAction, shared by all three.
struct ViewerActions {
  QAction* save = nullptr;
  QAction* quickSave = nullptr;
  QAction* copyPicture = nullptr;
  QAction* copyText = nullptr;
  QAction* record = nullptr;  // checked while the pictures are recorded
  QAction* quit = nullptr;
  QAction* zoomIn = nullptr;
  QAction* zoomOut = nullptr;
  QAction* fit = nullptr;
  QAction* zoom[9] = {};  // zoom[1] .. zoom[8]
  QAction* live = nullptr;
  QAction* captureOnce = nullptr;
  QAction* refresh = nullptr;
  QAction* acceptAny = nullptr;  // the Any board button's
  QAction* retryNow = nullptr;    // while a try of a port that did not open is planned
  QAction* fullScreen = nullptr;
  QAction* help = nullptr;
  QAction* about = nullptr;
};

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
  // The status bar: the read in flight, and the time of the last good frame.
  QString ProgressText() const;
  QString LastGoodText() const;
  const ViewerActions& Actions() const { return actions_; }
  QMenu* PictureMenu() const { return pictureMenu_; }
  // A copy, save or drag whose PNG is being made.
  bool Encoding() const;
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
  // The picture at the zoom (fit: 1) as PNG, made off this thread; false when
  // there is no picture or the file cannot be written (said in a message box).
  bool SavePng(const QString& path);
  void SaveWithDialog();
  // The picture saved at once under the next free name in the save folder,
  // made new there (never through a name that is taken); false: no picture.
  bool QuickSave();
  QString LastSaved() const { return lastSaved_; }
  // What a drag out of the picture offers, given to done once its PNG is made:
  // the PNG, and a file of it as a URL (the last saved file while it holds the
  // picture on show at the save's scale, else a new file in a folder of the
  // window's own, kept while the window is); false: no picture.
  bool MakeDragData(std::function<void(QMimeData* data)> done);
  // The ports used last with a good capture, newest first (kept in the
  // settings); the port field completes a name from them.
  QStringList RecentPorts() const { return recent_->stringList(); }
  // Records the pictures from now on into path, made new (never over a file
  // or through a link), as an animated PNG: a frame each time the accepted
  // screen changes, shown until the next; the next frame shown is the first.
  // Ended by StopRecording (Record again), the window's close or its end,
  // always as a whole file. False, said in a message box, when path cannot
  // be made.
  bool StartRecording(const QString& path);
  void StopRecording();
  bool Recording() const { return recorder_ != nullptr; }

 signals:
  // A picture was written to path.
  void saved(const QString& path);

 public slots:
  // On the clipboard once its PNG is made (a busy cursor meanwhile).
  void CopyPicture();
  void CopyText();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  void TakeFrames();
  void TakeProgress();

 private:
  struct Encode;
  struct Recorder;
  void ShowFrame(const Frame& frame);
  void RecordPicture(const Frame& frame);
  void BuildActions();
  void BuildMenus();
  void FillPortMenu();
  void ClearPicture();
  void UpdateActions();
  void ShowLastGood();
  void PlaceOnScreen(bool placed);
  // A first start: large enough for the whole picture at its zoom, where the
  // screen has room.
  void SizeToPicture();
  int SaveScale() const;
  // The PNG of the picture shown at the save scale, made on a thread of its own;
  // done gets it on this thread, unless the window closes first. False: no picture.
  bool EncodePng(std::function<void(const QByteArray& png, const QString& why)> done);
  void CancelEncodes();
  QMimeData* MimeFor(const QByteArray& png) const;
  enum class SaveAs { New, Replace };
  bool SaveTo(const QString& path, SaveAs how);
  void Say(const QString& text);
  // A switch the user made: the last judgement no longer stands as shown.
  void SayCapturingAgain();
  void ShowRetry();
  void ShowHelp();
  void ShowAbout();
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
  StatusLine* status_ = nullptr;
  QLabel* staleMark_ = nullptr;
  QLabel* lastGood_ = nullptr;
  QString lastGoodBase_;  // what lastGood_ says before whether the line is held
  QMenu* portMenu_ = nullptr;
  QMenu* pictureMenu_ = nullptr;
  ViewerActions actions_;
  std::shared_ptr<const ScreenSnapshot> shown_;  // the screen in the picture
  std::shared_ptr<const RgbImage> shownPicture_;  // its picture at scale 1
  std::vector<std::shared_ptr<Encode>> encodes_;  // in flight
  bool stale_ = false;
  std::uint64_t framesShown_ = 0;
  std::uint64_t lastSerial_ = 0;
  bool placed_ = false;   // restored from the settings, so kept where it is
  bool shownOnce_ = false;
  bool sizedToPicture_ = false;
  QString lastSaved_;
  // The picture in lastSaved_ and the scale it was saved at.
  std::shared_ptr<const RgbImage> lastSavedPicture_;
  int lastSavedScale_ = 0;
  std::unique_ptr<QTemporaryDir> dragDir_;  // files dragged out, made on first use
  QStringListModel* recent_ = nullptr;
  QDialog* help_ = nullptr;
  // The failure shown while the next try is counted down.
  QString retryText_;
  QString retryTail_;
  QDeadlineTimer retryAt_;
  QTimer* retryTick_ = nullptr;
  std::unique_ptr<Recorder> recorder_;  // while recording
};

}  // namespace quorlen1::viewer
