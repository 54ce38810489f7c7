#include "viewer/viewer_window.h"

#include "platform/raster/apng_writer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QShortcut>
#include <QDateTime>
#include <QDrag>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QIcon>
#include <QTextBrowser>
#include <QUrl>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "view/text_rendition.h"
#include "viewer/port_list.h"

// The icons built into the program, from a static library: named outside any
// namespace, as Qt's resource functions are.
static void InitIcons() { Q_INIT_RESOURCE(viewer_icons); }

namespace quorlen1::viewer {

// The status as the command writes it, in a box whose size no message changes:
// kLines lines, each elided in the middle to the width the window gives it, and
// the whole text in its tooltip. So a long port name never widens the window,
// and a message of three lines never moves the picture.
class StatusLine : public QLabel {
 public:
  static constexpr int kLines = 3;

  explicit StatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(kLines * fontMetrics().lineSpacing() + 2 * margin());
  }

  void SetFull(const QString& text) {
    full_ = text;
    setToolTip(text);
    Elide();
  }
  const QString& Full() const { return full_; }

  QSize minimumSizeHint() const override { return {0, height()}; }
  QSize sizeHint() const override { return {0, height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  void Elide() {
    QStringList lines = full_.split('\n');
    if (lines.size() > kLines) {
      lines = lines.mid(0, kLines);
      lines.last() += QStringLiteral(" \u2026");
    }
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(0, contentsRect().width());
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, width);
    const QString shown = lines.join('\n');
    if (shown != text()) QLabel::setText(shown);
  }

  QString full_;
};

namespace {

// Return and Enter press a focused button, as Space does: a keyboard user
// presses what has the focus with either.
class PressOnReturn : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled()) return false;
    button->click();
    return true;
  }
};

// The scroll area round the picture, its frame in the highlight colour while
// the picture has the focus: of one width either way, so the picture stays put.
class PictureScroll : public QScrollArea {
 public:
  explicit PictureScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
  }

 protected:
  bool event(QEvent* event) override {
    const bool done = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && widget() != nullptr) {
      QPainter painter(this);
      const QColor colour = palette().color(widget()->hasFocus() ? QPalette::Highlight : QPalette::Mid);
      const QRect r = rect();
      const int w = frameWidth();
      painter.fillRect(QRect(r.left(), r.top(), r.width(), w), colour);
      painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), colour);
      painter.fillRect(QRect(r.left(), r.top(), w, r.height()), colour);
      painter.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), colour);
    }
    return done;
  }
};

}  // namespace

ViewerWindow::ViewerWindow(std::unique_ptr<ViewerLines> lines, std::unique_ptr<PortSource> ports,
                           const QString& port, std::chrono::milliseconds interval,
                           QWidget* parent)
    : QMainWindow(parent), font_(lines->FindFont()) {
  workerOwner_ = std::make_unique<CaptureWorker>(std::move(lines));
  worker_ = workerOwner_.get();
  worker_->SetInterval(interval);
  // The worker's mailbox holds the newest frame only; a notice comes when it fills.
  connect(worker_, &CaptureWorker::frameWaiting, this, &ViewerWindow::TakeFrames,
          Qt::QueuedConnection);
  connect(worker_, &CaptureWorker::progressWaiting, this, &ViewerWindow::TakeProgress,
          Qt::QueuedConnection);

  model_ = new PortListModel(std::move(ports), this);
  // A port came or went (or the list was asked for again): a line that did not
  // open is tried again at once.
  connect(model_, &PortListModel::scanned, this, [this] { worker_->RetryNow(); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* bar = new QHBoxLayout;
  portBox_ = new QComboBox(central);
  portBox_->setEditable(true);
  portBox_->setObjectName("port");
  portBox_->setInsertPolicy(QComboBox::NoInsert);
  portBox_->setModel(model_);
  portBox_->setMinimumContentsLength(12);
  portBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  portBox_->lineEdit()->setPlaceholderText(tr("Port: choose one or type its name"));
  portBox_->setToolTip(tr("The serial port; a name typed in is used as given (Enter)"));
  // A row chosen puts its port name in the box, not its description.
  connect(portBox_, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    const QString name = model_->index(row).data(PortListModel::kPortNameRole).toString();
    portBox_->setEditText(name);
    ChoosePort(name);
  });
  connect(portBox_->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { ChoosePort(portBox_->currentText()); });
  // A name typed is completed from the ports that gave a good capture lately,
  // any part of it matching ("USB0" finds /dev/ttyUSB0).
  recent_ = new QStringListModel(QSettings().value("port/recent").toStringList(), this);
  auto* completer = new QCompleter(recent_, portBox_);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  portBox_->setCompleter(completer);
  // A port coming or going resets the list; the name in the box stays.
  auto keep = std::make_shared<QString>();
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this, keep] { *keep = portBox_->currentText(); });
  connect(model_, &QAbstractItemModel::modelReset, this,
          [this, keep] { portBox_->setEditText(*keep); });

  liveButton_ = new QToolButton(central);
  liveButton_->setText(tr("Live"));
  liveButton_->setCheckable(true);
  liveButton_->setObjectName("live");
  liveButton_->setToolTip(tr("Capture back to back (Ctrl+Space pauses and resumes; Space too, on the picture)"));
  connect(liveButton_, &QToolButton::toggled, this, &ViewerWindow::SetLive);
  auto* once = new QToolButton(central);
  once->setText(tr("Capture"));
  once->setObjectName("captureOnce");
  once->setToolTip(tr("One capture now (F5)"));
  connect(once, &QToolButton::clicked, this, &ViewerWindow::CaptureOnce);
  anyButton_ = new QToolButton(central);
  anyButton_->setText(tr("Any board"));
  anyButton_->setCheckable(true);
  anyButton_->setObjectName("acceptAny");
  anyButton_->setToolTip(
      tr("Accept any reply, as quorlen1-grab --accept-any: for a board of another kind (a "
         "display type, tile mode or tile map no board of ours sends). Off: such a reply is an "
         "Error, since it is usually a misframed screen."));
  connect(anyButton_, &QToolButton::toggled, this, &ViewerWindow::SetAcceptAny);
  zoomBox_ = new QComboBox(central);
  zoomBox_->setObjectName("zoom");
  zoomBox_->addItem(tr("Fit"), PictureView::kFit);
  for (int z = 1; z <= PictureView::kMaxZoom; ++z) zoomBox_->addItem(QString("%1x").arg(z), z);
  zoomBox_->setToolTip(tr("Zoom (Ctrl+1 to Ctrl+8, Ctrl+0 fits the window)"));
  connect(zoomBox_, qOverload<int>(&QComboBox::activated), this,
          [this](int i) { SetZoom(zoomBox_->itemData(i).toInt()); });
  auto* pressOnReturn = new PressOnReturn(this);
  for (QToolButton* button : {liveButton_, once, anyButton_}) {
    button->setFocusPolicy(Qt::StrongFocus);
    button->installEventFilter(pressOnReturn);
  }
  bar->addWidget(portBox_, 1);
  bar->addWidget(liveButton_);
  bar->addWidget(once);
  bar->addWidget(anyButton_);
  bar->addWidget(zoomBox_);
  layout->addLayout(bar);

  view_ = new PictureView;
  view_->setFocusPolicy(Qt::StrongFocus);
  // Space is the picture's own key for live and pause; every control keeps its own.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), view_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(space, &QShortcut::activated, this, [this] { actions_.live->trigger(); });
  // The context menu from the keyboard, for whatever has the focus: Shift+F10
  // as the Menu key.
  auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [] {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    const QPoint at = focus->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
    QApplication::sendEvent(focus, &event);
  });
  connect(view_, &PictureView::dragRequested, this, &ViewerWindow::StartDrag);
  connect(view_, &PictureView::zoomStepRequested, this,
          [this](int steps) { SetZoom(view_->ZoomStep(steps)); });
  scroll_ = new PictureScroll(central);
  scroll_->setWidget(view_);
  scroll_->setAlignment(Qt::AlignCenter);
  // The focus mark is the frame round the picture, never on its pixels.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* was, QWidget* now) {
    if (was == view_ || now == view_) scroll_->update();
  });
  layout->addWidget(scroll_, 1);

  auto* statusRow = new QHBoxLayout;
  status_ = new StatusLine(central);
  status_->setObjectName("status");
  staleMark_ = new QLabel(central);
  staleMark_->setObjectName("stale");
  staleMark_->setStyleSheet("QLabel { color: white; background: #c00000; padding: 2px 6px; font-weight: bold; }");
  staleMark_->hide();
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(staleMark_);
  layout->addLayout(statusRow);
  setCentralWidget(central);
  lastGood_ = new QLabel(this);
  lastGood_->setObjectName("lastGood");
  statusBar()->addPermanentWidget(lastGood_);
  retryTick_ = new QTimer(this);
  // Whole seconds shown, each tick when the number changes (ShowRetry): an idle
  // viewer on a missing port wakes about once a second.
  retryTick_->setTimerType(Qt::PreciseTimer);
  retryTick_->setInterval(1000);
  connect(retryTick_, &QTimer::timeout, this, &ViewerWindow::ShowRetry);
  BuildActions();
  BuildMenus();
  // Its own icon: the icon theme's where the desktop has one installed, else
  // the same pictures built into the program.
  InitIcons();
  QIcon own;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    own.addFile(QString(":/icons/hicolor/%1x%1/apps/org.quorlen1.view.png").arg(size), QSize(size, size));
  }
  setWindowIcon(QIcon::fromTheme("org.quorlen1.view", own));

  // Settings: the last port, the zoom and the window's geometry. The size of a
  // first start, then the one kept, then both kept to a screen there is now.
  QSettings settings;
  resize(sizeHint().expandedTo(QSize(720, 560)));
  const QByteArray geometry = settings.value("window/geometry").toByteArray();
  placed_ = !geometry.isEmpty() && restoreGeometry(geometry);
  PlaceOnScreen(placed_);
  SetZoom(settings.value("view/zoom", 1).toInt());
  SetAcceptAny(settings.value("capture/acceptAny", false).toBool());
  const QString start = port.isEmpty() ? settings.value("port/last").toString() : port;
  if (!font_.Ok()) Say(QString::fromStdString(font_.Error()));
  if (start.isEmpty()) {
    if (font_.Ok()) Say(tr("Choose a port above, or type its name and press Enter."));
  } else {
    portBox_->setEditText(start);
    ChoosePort(start);
  }
  view_->setFocus();
}

ViewerWindow::~ViewerWindow() {
  worker_->Stop();
  CancelEncodes();
  StopRecording();
}

QRect KeepWithin(const QRect& geometry, const QRect& available) {
  QRect r(geometry.topLeft(), geometry.size().boundedTo(available.size()));
  if (r.right() > available.right()) r.moveRight(available.right());
  if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
  if (r.left() < available.left()) r.moveLeft(available.left());
  if (r.top() < available.top()) r.moveTop(available.top());
  return r;
}

// The whole window on the screen it is on (or the primary one, when it is on
// none now), within the area the desktop leaves free; a window never placed is
// only made small enough, and the window manager places it.
void ViewerWindow::PlaceOnScreen(bool placed) {
  QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QRect frame = frameGeometry();
  const QSize margins = frame.size() - size();
  const QRect kept = KeepWithin(placed ? frame : QRect(available.topLeft(), frame.size()), available);
  if (kept.size() != frame.size()) resize(kept.size() - margins);
  if (placed && kept.topLeft() != frame.topLeft()) move(kept.topLeft());
}

static QString FreeName(const QString& dir, const QString& base);

void ViewerWindow::BuildActions() {
  const auto add = [this](const QString& text, const QList<QKeySequence>& keys, auto slot) {
    auto* a = new QAction(text, this);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  ViewerActions& a = actions_;
  // A key no control takes for itself (Space presses a button, types in the
  // port box); Space on the picture too.
  a.live = add(tr("&Live"), {QKeySequence(Qt::CTRL | Qt::Key_Space), QKeySequence(Qt::Key_Pause)},
               [] {});
  a.live->setCheckable(true);
  a.live->setStatusTip(tr("Capture back to back; Ctrl+Space pauses and resumes"));
  connect(a.live, &QAction::toggled, this, &ViewerWindow::SetLive);
  a.captureOnce = add(tr("&Capture once"), {Qt::Key_F5}, [this] { CaptureOnce(); });
  a.retryNow = add(tr("&Retry now"), {QKeySequence(Qt::CTRL | Qt::Key_R)}, [this] {
    retryTick_->stop();
    actions_.retryNow->setEnabled(false);
    worker_->RetryNow();
  });
  a.retryNow->setStatusTip(tr("Try the port now, without waiting for the next try"));
  a.retryNow->setEnabled(false);
  a.fullScreen = add(tr("F&ull screen"), {QKeySequence(Qt::Key_F11)},
                     [] {});
  a.fullScreen->setCheckable(true);
  connect(a.fullScreen, &QAction::toggled, this, [this](bool full) {
    if (full) {
      showFullScreen();
    } else {
      showNormal();
    }
  });
  a.save = add(tr("&Save picture..."), {QKeySequence::Save}, [this] { SaveWithDialog(); });
  a.quickSave = add(tr("Save &now"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
                    [this] { QuickSave(); });
  a.quickSave->setStatusTip(tr("Save the picture under the next free name in the last folder, with no dialog"));
  a.copyPicture = add(tr("Copy &picture"), {QKeySequence::Copy}, [this] { CopyPicture(); });
  a.copyText = add(tr("Copy &text"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
                   [this] { CopyText(); });
  a.record = add(tr("&Record..."), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}, [this] {
    if (Recording()) {
      StopRecording();
      return;
    }
    const QString dir = QSettings().value(
        "save/folder", QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Record the pictures"),
        FreeName(dir, QDateTime::currentDateTime().toString("'quorlen1-'yyyyMMdd-HHmmss")),
        tr("Animated PNG pictures (*.png *.apng)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) StartRecording(path);
    actions_.record->setChecked(Recording());
  });
  a.record->setCheckable(true);
  a.record->setStatusTip(tr("Record each changed picture into an animated PNG, until Record again"));
  a.quit = add(tr("&Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });
  a.quit->setMenuRole(QAction::QuitRole);
  a.zoomIn = add(tr("Zoom &in"), {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                 [this] { SetZoom(view_->ZoomStep(+1)); });
  a.zoomOut = add(tr("Zoom &out"), {QKeySequence::ZoomOut},
                  [this] { SetZoom(view_->ZoomStep(-1)); });
  auto* zooms = new QActionGroup(this);
  a.fit = add(tr("&Fit to the window"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
              [this] { SetZoom(PictureView::kFit); });
  a.fit->setCheckable(true);
  zooms->addAction(a.fit);
  for (int z = 1; z <= PictureView::kMaxZoom; ++z) {
    a.zoom[z] = add(tr("Zoom &%1x").arg(z), {QKeySequence(Qt::CTRL | (Qt::Key_0 + z))},
                    [this, z] { SetZoom(z); });
    a.zoom[z]->setCheckable(true);
    zooms->addAction(a.zoom[z]);
  }
  a.acceptAny = add(tr("&Any board"), {}, [] {});
  a.acceptAny->setCheckable(true);
  a.acceptAny->setStatusTip(tr("Accept any reply, for a board of another kind"));
  connect(a.acceptAny, &QAction::toggled, this, &ViewerWindow::SetAcceptAny);
  a.help = add(tr("quorlen1-view &Help"), {QKeySequence::HelpContents}, [this] { ShowHelp(); });
  a.about = add(tr("&About quorlen1-view"), {}, [this] { ShowAbout(); });
  a.about->setMenuRole(QAction::AboutRole);
  a.refresh = add(tr("&Refresh"), {}, [this] {
    model_->Rescan();
    SayCapturingAgain();
    worker_->CaptureAgain();
  });
  a.refresh->setStatusTip(tr("Look for ports again, and try the chosen one now"));
}

void ViewerWindow::BuildMenus() {
  const ViewerActions& a = actions_;
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(a.save);
  file->addAction(a.quickSave);
  file->addAction(a.copyPicture);
  file->addAction(a.copyText);
  file->addAction(a.record);
  file->addSeparator();
  file->addAction(a.quit);
  QMenu* view = menuBar()->addMenu(tr("&View"));
  view->addAction(a.zoomIn);
  view->addAction(a.zoomOut);
  view->addSeparator();
  for (int z = 1; z <= PictureView::kMaxZoom; ++z) view->addAction(a.zoom[z]);
  view->addAction(a.fit);
  view->addSeparator();
  view->addAction(a.live);
  view->addAction(a.captureOnce);
  view->addAction(a.retryNow);
  view->addAction(a.acceptAny);
  view->addSeparator();
  view->addAction(a.fullScreen);
  portMenu_ = menuBar()->addMenu(tr("&Port"));
  connect(portMenu_, &QMenu::aboutToShow, this, &ViewerWindow::FillPortMenu);
  FillPortMenu();
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(a.help);
  help->addAction(a.about);

  pictureMenu_ = new QMenu(this);
  pictureMenu_->addAction(a.copyPicture);
  pictureMenu_->addAction(a.copyText);
  pictureMenu_->addAction(a.save);
  pictureMenu_->addSeparator();
  pictureMenu_->addAction(a.zoomIn);
  pictureMenu_->addAction(a.zoomOut);
  pictureMenu_->addAction(a.fit);
  pictureMenu_->addSeparator();
  pictureMenu_->addAction(a.live);
  pictureMenu_->addAction(a.captureOnce);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pictureMenu_->popup(view_->mapToGlobal(at)); });
}

// The ports as the list has them now, the chosen one checked, then Refresh.
void ViewerWindow::FillPortMenu() {
  portMenu_->clear();
  const QString chosen = QString::fromStdString(worker_->Port());
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    const QString name = index.data(PortListModel::kPortNameRole).toString();
    QAction* port = portMenu_->addAction(index.data(Qt::DisplayRole).toString());
    port->setCheckable(true);
    port->setChecked(name == chosen);
    connect(port, &QAction::triggered, this, [this, name] { ChoosePort(name); });
  }
  portMenu_->addSeparator();
  portMenu_->addAction(actions_.refresh);
}

void ViewerWindow::ChoosePort(const QString& port) {
  if (port.isEmpty()) return;
  if (portBox_->currentText() != port) portBox_->setEditText(port);
  if (port.toStdString() != worker_->Port()) {
    // What is shown is always of the port named: nothing until its first frame.
    ClearPicture();
    retryTick_->stop();
    actions_.retryNow->setEnabled(false);
    Say(tr("Capturing %1 ...").arg(port));
    lastGoodBase_ = tr("No frame yet from this port");
    ShowLastGood();
  }
  worker_->SetPort(port.toStdString());
  UpdateActions();
  setWindowTitle(QString("%1 — quorlen1-view").arg(port));
  QSettings().setValue("port/last", port);
  if (!actions_.live->isChecked()) SetLive(true);  // a port chosen is watched live
  view_->setFocus();
}

// Each action enabled only when it has something to act on.
void ViewerWindow::UpdateActions() {
  const bool picture = shownPicture_ != nullptr;
  actions_.save->setEnabled(picture);
  actions_.quickSave->setEnabled(picture);
  actions_.copyPicture->setEnabled(picture);
  actions_.copyText->setEnabled(shown_ != nullptr);
  actions_.zoomIn->setEnabled(picture && view_->ZoomStep(+1) != view_->Zoom() &&
                              view_->ZoomStep(+1) > view_->ShownScale());
  actions_.zoomOut->setEnabled(picture && view_->ZoomStep(-1) != view_->Zoom() &&
                               view_->ZoomStep(-1) < view_->ShownScale());
  actions_.captureOnce->setEnabled(!worker_->Port().empty());
}

void ViewerWindow::ClearPicture() {
  view_->SetPicture(QImage());
  shown_.reset();
  shownPicture_.reset();
  UpdateActions();
  stale_ = false;
  staleMark_->hide();
  statusBar()->clearMessage();
}

void ViewerWindow::SetLive(bool live) {
  if (liveButton_->isChecked() != live) liveButton_->setChecked(live);
  if (actions_.live->isChecked() != live) actions_.live->setChecked(live);
  liveButton_->setText(live ? tr("Live") : tr("Paused"));
  worker_->SetLive(live);
  ShowLastGood();  // paused, the line is let go
}

// The time of the last good frame, and while live frames keep the line open
// between them, that it is held (no other program can open it meanwhile).
void ViewerWindow::ShowLastGood() {
  QString text = lastGoodBase_;
  if (worker_->HoldsLine() && worker_->Live()) text += tr(" · port held");
  lastGood_->setText(text);
}

void ViewerWindow::SetAcceptAny(bool acceptAny) {
  if (anyButton_->isChecked() != acceptAny) anyButton_->setChecked(acceptAny);
  if (actions_.acceptAny->isChecked() != acceptAny) actions_.acceptAny->setChecked(acceptAny);
  // Captured again at once (the worker's CaptureAgain): what the last reply
  // was judged by is no longer what the window says.
  if (worker_->AcceptAny() != acceptAny) SayCapturingAgain();
  worker_->SetAcceptAny(acceptAny);
  QSettings().setValue("capture/acceptAny", acceptAny);
}

bool ViewerWindow::AcceptAny() const { return worker_->AcceptAny(); }

void ViewerWindow::CaptureOnce() { worker_->CaptureOnce(); }

void ViewerWindow::SetZoom(int zoom) {
  view_->SetZoom(zoom);
  scroll_->setWidgetResizable(view_->Zoom() == PictureView::kFit);
  view_->adjustSize();
  zoomBox_->setCurrentIndex(zoomBox_->findData(view_->Zoom()));
  QAction* checked = view_->Zoom() == PictureView::kFit ? actions_.fit : actions_.zoom[view_->Zoom()];
  checked->setChecked(true);
  QSettings().setValue("view/zoom", view_->Zoom());
  UpdateActions();
}

QString ViewerWindow::StatusText() const { return status_->Full(); }
QString ViewerWindow::ProgressText() const { return statusBar()->currentMessage(); }
QString ViewerWindow::LastGoodText() const { return lastGood_->text(); }

void ViewerWindow::Say(const QString& text) { status_->SetFull(text); }

// What the viewer does and its keys, in a window of its own beside this one.
void ViewerWindow::ShowHelp() {
  if (help_ == nullptr) {
    help_ = new QDialog(this);
    help_->setObjectName("help");
    help_->setWindowTitle(tr("quorlen1-view Help"));
    auto* text = new QTextBrowser(help_);
    text->setOpenExternalLinks(false);
    text->setHtml(tr(
        "<h3>quorlen1-view</h3>"
        "<p>Shows a board's screen live, captured over a serial line back to back, painted "
        "exactly as <tt>quorlen1-grab -o</tt> paints it, with the status line as the command "
        "writes it. A reply that is refused is an Error below the last good picture, which "
        "stays, marked STALE. While live, the line is held from frame to frame.</p>"
        "<p>Choose a port in the box (a serial device, a /dev/serial/by-id/ name, "
        "<tt>tcp:HOST:PORT</tt>, <tt>rfc2217://HOST:PORT</tt> or <tt>demo:NAME</tt>) and press "
        "Enter. <b>Any board</b> takes a board of another kind, as <tt>--accept-any</tt>.</p>"
        "<table>"
        "<tr><td>Ctrl+Space, Space on the picture</td><td>pause or resume</td></tr>"
        "<tr><td>F5</td><td>one capture now</td></tr>"
        "<tr><td>Ctrl+R</td><td>retry a port that did not open now</td></tr>"
        "<tr><td>F11</td><td>full screen</td></tr>"
        "<tr><td>Ctrl+S / Ctrl+Shift+S</td><td>save the picture as PNG / save now, next free name</td></tr>"
        "<tr><td>Ctrl+C / Ctrl+Shift+C</td><td>copy the picture / the screen as text</td></tr>"
        "<tr><td>Ctrl+Shift+R</td><td>record each changed picture into an animated PNG; again: stop</td></tr>"
        "<tr><td>Ctrl+1 ... Ctrl+8, Ctrl+0</td><td>zoom; fit the window</td></tr>"
        "<tr><td>Shift+F10, Menu</td><td>the menu of what has the focus</td></tr>"
        "<tr><td>F1</td><td>this help</td></tr>"
        "<tr><td>Ctrl+Q</td><td>quit, the line given back as found</td></tr>"
        "</table>"
        "<p>A drag pans a picture larger than the window; on one shown whole, or with "
        "Ctrl, it takes the picture out as a file (the last one saved, when it is that "
        "picture). The port box completes a name from the ports of recent good captures.</p>"
        "<p>Space, Return and Enter press the focused button. More in "
        "<tt>man quorlen1-view</tt> and the README.</p>"));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, help_);
    connect(close, &QDialogButtonBox::rejected, help_, &QDialog::close);
    auto* layout = new QVBoxLayout(help_);
    layout->addWidget(text);
    layout->addWidget(close);
    help_->resize(QSize(520, 460).boundedTo(size()).expandedTo(QSize(320, 240)));
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void ViewerWindow::ShowAbout() {
  auto* about = new QMessageBox(QMessageBox::Information, tr("About quorlen1-view"),
                                tr("quorlen1-view %1\n\nShows a board's screen live over a serial "
                                   "line: the live viewer of Quorlen1.\nBuilt with Qt %2.")
                                    .arg(QCoreApplication::applicationVersion(), QT_VERSION_STR),
                                QMessageBox::Ok, this);
  about->setObjectName("about");
  about->setIconPixmap(windowIcon().pixmap(64, 64));
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->open();
}

void ViewerWindow::SayCapturingAgain() {
  const QString port = QString::fromStdString(worker_->Port());
  if (port.isEmpty()) return;
  retryTick_->stop();
  Say(tr("Capturing %1 ...").arg(port));
  statusBar()->clearMessage();
}

void ViewerWindow::TakeFrames() {
  if (std::optional<Frame> frame = worker_->TakeFrame()) ShowFrame(*frame);
}

void ViewerWindow::TakeProgress() {
  const std::optional<Progress> p = worker_->TakeProgress();
  if (!p || p->port != worker_->Port()) return;
  QString text = tr("Capturing %1: %2: %3 of %4 bytes")
                     .arg(QString::fromStdString(p->port), QString::fromLatin1(p->block))
                     .arg(p->got)
                     .arg(p->asked);
  if (p->msLeft != Progress::kNoLimit) {
    text += tr(", gives up in %1 s").arg(p->msLeft / 1000.0, 0, 'f', 1);
  }
  statusBar()->showMessage(text);
}

// The failure shown with the time left until the next try, counted down, and
// Retry now while one is planned.
void ViewerWindow::ShowRetry() {
  QString text = retryText_;
  const bool planned = retryTick_->isActive();
  if (planned) {
    const qint64 ms = std::max<qint64>(0, retryAt_.remainingTime());
    text += tr(" (next try in %1 s)").arg((ms + 999) / 1000);
    if (ms == 0) {
      retryTick_->stop();
    } else {
      retryTick_->start(static_cast<int>((ms - 1) % 1000 + 1));  // when the number changes
    }
  }
  actions_.retryNow->setEnabled(planned);
  Say(text + retryTail_);
}

void ViewerWindow::ShowFrame(const Frame& frame) {
  if (frame.serial <= lastSerial_) return;  // never shown twice
  lastSerial_ = frame.serial;
  // Only the frames of the port now chosen (one of a port left behind may still
  // be on its way).
  if (frame.port != worker_->Port()) return;
  ++framesShown_;
  statusBar()->clearMessage();  // the read it told of has ended
  ShowLastGood();  // a frame that went wrong has let the line go
  if (frame.retracted && shown_) {
    // The frame on show was read out of step: it stays for reference, marked.
    staleMark_->setText(tr("WITHDRAWN"));
    staleMark_->setToolTip(QString::fromStdString(frame.retraction));
    staleMark_->show();
    stale_ = true;
    lastGoodBase_ = tr("Last frame withdrawn: misframed");
    ShowLastGood();
  }
  retryTick_->stop();
  actions_.retryNow->setEnabled(false);
  if (frame.accepted) {
    if (!frame.picture) {
      Say(QString::fromStdString(frame.status + "\n" + frame.paintError));
      return;
    }
    if (recorder_) RecordPicture(frame);
    view_->SetPicture(PictureImage(frame.picture));
    if (view_->Zoom() != PictureView::kFit) view_->adjustSize();
    const QStringList recent = RememberPort(recent_->stringList(), QString::fromStdString(frame.port));
    if (recent != recent_->stringList()) {
      recent_->setStringList(recent);
      QSettings().setValue("port/recent", recent);
    }
    if (!placed_ && !sizedToPicture_ && isVisible()) SizeToPicture();
    shown_ = frame.snapshot;
    shownPicture_ = frame.picture;
    UpdateActions();
    stale_ = false;
    staleMark_->hide();
    Say(QString::fromStdString(frame.status));
    lastGoodBase_ = tr("Last good frame %1").arg(QTime::currentTime().toString("HH:mm:ss"));
    ShowLastGood();
    return;
  }
  // The last good frame stays, marked stale; capture goes on. The judge words
  // the switch for a board of another kind as the command's option; here it is
  // the Any board button.
  QString reason = QString::fromStdString(frame.reason);
  reason.replace(QStringLiteral("(--accept-any takes its reply)"), tr("(Any board takes its reply)"));
  retryText_ = QString::fromStdString(frame.status) + "\n" + reason;
  retryTail_ = frame.retracted ? QString::fromStdString("\n" + frame.retraction) : QString();
  retryAt_ = QDeadlineTimer(frame.retryIn.count() > 0 ? frame.retryIn.count() : -1);
  if (frame.retryIn.count() > 0) {
    retryTick_->start();
  } else {
    retryTick_->stop();
  }
  ShowRetry();
  if (shown_ && !frame.retracted) {
    stale_ = true;
    staleMark_->setText(tr("STALE"));
    staleMark_->setToolTip(tr("The picture is from the last capture that was accepted"));
    staleMark_->show();
  }
}

int ViewerWindow::SaveScale() const { return view_->Zoom() == PictureView::kFit ? 1 : view_->Zoom(); }

// One PNG being made on a thread of its own. The thread hands its result to the
// window only while not cancelled, under the mutex; the window cancels under it
// before it goes, so a thread that ends after that touches nothing but this.
struct ViewerWindow::Encode {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
};

bool ViewerWindow::EncodePng(std::function<void(const QByteArray& png, const QString& why)> done) {
  if (!shownPicture_) return false;
  auto job = std::make_shared<Encode>();
  encodes_.push_back(job);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::thread([this, job, picture = shownPicture_, scale = SaveScale(), done = std::move(done)] {
    std::vector<std::uint8_t> png;
    std::string why;
    const bool ok = PicturePng(*picture, scale, job->cancelled, &png, &why);
    std::lock_guard<std::mutex> lock(job->mutex);
    if (job->cancelled.load()) return;  // the window has gone, or is going
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char*>(png.data()),
                                       static_cast<qsizetype>(png.size()))
                          : QByteArray();
    QMetaObject::invokeMethod(
        this,
        [this, job, done, bytes = std::move(bytes), why = QString::fromStdString(why)] {
          const auto it = std::find(encodes_.begin(), encodes_.end(), job);
          if (it == encodes_.end()) return;  // cancelled meanwhile
          encodes_.erase(it);
          QApplication::restoreOverrideCursor();
          done(bytes, why);
        },
        Qt::QueuedConnection);
  }).detach();
  return true;
}

void ViewerWindow::CancelEncodes() {
  for (const auto& job : encodes_) {
    std::lock_guard<std::mutex> lock(job->mutex);
    job->cancelled = true;
    QApplication::restoreOverrideCursor();
  }
  encodes_.clear();
}

bool ViewerWindow::Encoding() const { return !encodes_.empty(); }

// A name in dir that nothing has (no file, no link, not even a dangling one):
// base.png, else base-2.png, base-3.png ...
static QString FreeName(const QString& dir, const QString& base) {
  for (int n = 1;; ++n) {
    const QString name = n == 1 ? base + ".png" : QString("%1-%2.png").arg(base).arg(n);
    const QFileInfo info(QDir(dir).filePath(name));
    if (!info.exists() && !info.isSymLink()) return info.filePath();
  }
}

// A recording in progress: the file made new, and the picture not written
// yet, since a frame's delay is the time until the next one. The pictures
// are the worker's own, shared, never copied.
struct ViewerWindow::Recorder {
  QFile file;
  ApngWriter writer;
  std::shared_ptr<const ScreenSnapshot> screen;  // the pending frame's
  std::shared_ptr<const RgbImage> picture;
  Clock::time_point at{};
  explicit Recorder(const QString& path)
      : file(path),
        writer(ApngSink{[this](const std::uint8_t* data, std::size_t n) {
                          return file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n)) ==
                                 static_cast<qint64>(n);
                        },
                        [this](std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
                          const qint64 end = file.pos();
                          const bool ok = file.seek(static_cast<qint64>(offset)) &&
                                          file.write(reinterpret_cast<const char*>(data),
                                                     static_cast<qint64>(n)) == static_cast<qint64>(n);
                          return file.seek(end) && ok;
                        }}) {}
  static std::uint32_t Ms(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0u : static_cast<std::uint32_t>(std::min<long long>(ms, 0xFFFFFFFFll));
  }
};

bool ViewerWindow::StartRecording(const QString& path) {
  StopRecording();
  auto r = std::make_unique<Recorder>(path);
  // O_CREAT|O_EXCL, which no link passes: a name taken is refused, never replaced.
  if (!r->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    const QString why = QFileInfo(path).exists() || QFileInfo(path).isSymLink()
                            ? tr("a file or a link has that name (a recording is always made new)")
                            : r->file.errorString();
    QMessageBox::warning(this, tr("quorlen1-view"), tr("Cannot record into %1: %2").arg(path, why));
    actions_.record->setChecked(false);
    return false;
  }
  recorder_ = std::move(r);
  actions_.record->setChecked(true);
  QSettings().setValue("save/folder", QFileInfo(path).absolutePath());
  return true;
}

// The handler: a frame whose screen differs from the pending one writes that
// one, shown until now, and waits in its place.
void ViewerWindow::RecordPicture(const Frame& frame) {
  Recorder& r = *recorder_;
  const auto same = [](const ScreenSnapshot& a, const ScreenSnapshot& b) {
    return a.cols == b.cols && a.rows == b.rows && a.displayType == b.displayType &&
           a.tileMode == b.tileMode && a.words == b.words && a.colors == b.colors;
  };
  if (r.screen && same(*r.screen, *frame.snapshot)) return;
  std::string why;
  if (r.picture && !r.writer.AddFrame(*r.picture, 1, Recorder::Ms(frame.ended - r.at), &why)) {
    const QString path = r.file.fileName(), error = r.file.error() != QFileDevice::NoError
                                                        ? r.file.errorString() : QString::fromStdString(why);
    recorder_.reset();  // the frames written stay; the file is not whole
    actions_.record->setChecked(false);
    QMessageBox::warning(this, tr("quorlen1-view"), tr("Cannot record into %1: %2").arg(path, error));
    return;
  }
  r.screen = frame.snapshot;
  r.picture = frame.picture;
  r.at = frame.ended;
}

void ViewerWindow::StopRecording() {
  if (!recorder_) return;
  std::unique_ptr<Recorder> r = std::move(recorder_);
  if (actions_.record != nullptr) actions_.record->setChecked(false);
  std::string why;
  const QString path = r->file.fileName();
  if (!r->picture) {
    r->file.remove();  // no screen came: a PNG needs one
    return;
  }
  const bool ok = r->writer.AddFrame(*r->picture, 1, Recorder::Ms(Clock::now() - r->at), &why) &&
                  r->writer.Finish(&why) && r->file.flush();
  r->file.close();
  if (!ok && isVisible()) {
    QMessageBox::warning(this, tr("quorlen1-view"), tr("Cannot record into %1: %2").arg(
        path, r->file.error() != QFileDevice::NoError ? r->file.errorString() : QString::fromStdString(why)));
  }
}

void ViewerWindow::SaveWithDialog() {
  if (!shownPicture_) return;
  QSettings settings;
  const QString dir = settings.value(
      "save/folder", QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
  const QString proposed =
      FreeName(dir, QDateTime::currentDateTime().toString("'quorlen1-'yyyyMMdd-HHmmss"));
  const QString path = QFileDialog::getSaveFileName(this, tr("Save the picture"), proposed,
                                                    tr("PNG pictures (*.png)"));
  if (path.isEmpty()) return;
  // The name proposed was free: it is made new, never written through whatever
  // has taken it since. A name the user chose over a file is replaced, as asked.
  SaveTo(path, path == proposed ? SaveAs::New : SaveAs::Replace);
}

bool ViewerWindow::SavePng(const QString& path) { return SaveTo(path, SaveAs::Replace); }

bool ViewerWindow::QuickSave() {
  if (!shownPicture_) return false;
  const QString dir = QSettings().value(
      "save/folder", QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
  QDir().mkpath(dir);
  const QString path = FreeName(dir, QDateTime::currentDateTime().toString("'quorlen1-'yyyyMMdd-HHmmss"));
  return SaveTo(path, SaveAs::New);
}

bool ViewerWindow::SaveTo(const QString& path, SaveAs how) {
  return EncodePng([this, path, how, picture = shownPicture_, scale = SaveScale()](
                       const QByteArray& png, const QString& why) {
    QString error = why;
    bool ok = !png.isEmpty();
    if (ok && how == SaveAs::New) {
      // As the command's --png: created here (O_CREAT|O_EXCL, which no link
      // passes), or not at all; removed again if it cannot be written whole.
      QFile file(path);
      ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
      if (!ok) {
        error = QFileInfo(path).exists() || QFileInfo(path).isSymLink()
                    ? tr("the name was taken meanwhile; nothing was written")
                    : file.errorString();
      } else if (file.write(png) != png.size() || !file.flush()) {
        error = file.errorString();
        ok = false;
        file.close();
        file.remove();
      }
    } else if (ok) {
      // Written beside the target and renamed into place when complete.
      QSaveFile file(path);
      ok = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit();
      if (!ok) error = file.errorString();
    }
    if (!ok) {
      QMessageBox::warning(this, tr("quorlen1-view"), tr("Cannot write %1: %2").arg(path, error));
      return;
    }
    // Only a folder a picture went to is the next save's.
    QSettings().setValue("save/folder", QFileInfo(path).absolutePath());
    lastSaved_ = path;
    lastSavedPicture_ = picture;
    lastSavedScale_ = scale;
    emit saved(path);
  });
}

// The PNG bytes a save writes, and the same as an image, for the clipboard or a drag.
QMimeData* ViewerWindow::MimeFor(const QByteArray& png) const {
  auto* mime = new QMimeData;
  mime->setData("image/png", png);
  // The image too, from which Qt makes its other formats (BMP, JPEG, PPM, its
  // own) as they are asked for: only where it can hold the picture, or those
  // would be offered and come out empty.
  // Its size from the PNG's header (IHDR: width, height at bytes 16 and 20).
  const auto word = [&png](int at) {
    return png.size() < at + 4 ? 0 : qint64(quint8(png[at])) << 24 | quint8(png[at + 1]) << 16 |
                                         quint8(png[at + 2]) << 8 | quint8(png[at + 3]);
  };
  const qint64 bytes = word(16) * word(20) * 4;
  if (bytes > 0 && bytes <= qint64(QImageReader::allocationLimit()) * 1024 * 1024) {
    const QImage image = QImage::fromData(png, "PNG");
    if (!image.isNull()) mime->setImageData(image);
  }
  return mime;
}

void ViewerWindow::CopyPicture() {
  EncodePng([this](const QByteArray& png, const QString&) {
    if (!png.isEmpty()) QApplication::clipboard()->setMimeData(MimeFor(png));
  });
}

void ViewerWindow::CopyText() {
  if (!shown_) return;
  // Plain text in the nearest standard characters, which read right wherever
  // the screen is pasted; the device font's own code points go beside them.
  auto* mime = new QMimeData;
  mime->setText(QString::fromStdString(RenditionText(*shown_, false, Glyphs::Nearest)));
  mime->setData(kFontTextMime, QByteArray::fromStdString(RenditionText(*shown_, false, Glyphs::Font)));
  QApplication::clipboard()->setMimeData(mime);
}

bool ViewerWindow::MakeDragData(std::function<void(QMimeData*)> done) {
  return EncodePng([this, done = std::move(done), picture = shownPicture_, scale = SaveScale()](
                       const QByteArray& png, const QString&) {
    if (png.isEmpty()) return;
    QMimeData* mime = MimeFor(png);
    // A file manager takes a file: the one saved of this very picture, or one
    // written for the drag under the name a quick save would give it.
    QString file;
    if (!lastSaved_.isEmpty() && lastSavedPicture_ == picture && lastSavedScale_ == scale &&
        QFileInfo(lastSaved_).isFile() && QFileInfo(lastSaved_).size() == png.size()) {
      file = lastSaved_;
    } else {
      if (!dragDir_) dragDir_ = std::make_unique<QTemporaryDir>();
      if (dragDir_->isValid()) {
        const QString path =
            FreeName(dragDir_->path(), QDateTime::currentDateTime().toString("'quorlen1-'yyyyMMdd-HHmmss"));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(png) == png.size() && out.flush()) {
          file = path;
        }
      }
    }
    if (!file.isEmpty()) mime->setUrls({QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())});
    done(mime);
  });
}

// The drag starts once its data is made, if the button is still held.
void ViewerWindow::StartDrag() {
  const QImage thumb = view_->Picture().scaled(view_->Picture().size().boundedTo(QSize(160, 120)),
                                               Qt::KeepAspectRatio);
  MakeDragData([this, thumb](QMimeData* mime) {
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) {
      delete mime;
      return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(thumb));
    drag->exec(Qt::CopyAction);
  });
}

// The frame the window manager adds is known only some time after the window is
// shown (it tells its size when it has framed the window): the whole window,
// frame and all, is kept on the screen again once it is, or once the window
// manager has had a while, if there is none.
void ViewerWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // With the frame as far as it is known now, and again once it is.
  QTimer::singleShot(0, this, [this] { PlaceOnScreen(placed_); });
  auto* look = new QTimer(this);
  look->setInterval(50);
  auto looks = std::make_shared<int>(0);
  connect(look, &QTimer::timeout, this, [this, look, looks] {
    const bool framed = frameGeometry().size() != size();
    if (!framed && ++*looks < 40) return;
    look->deleteLater();
    // Placed by the window manager or by the settings, it is where it is now;
    // only moved (and shrunk) as far as the screen needs.
    PlaceOnScreen(framed || placed_);
  });
  look->start();
}

// Grown for the whole picture at its zoom (at 1x when fitted), as far as the
// screen's available area leaves room for the window and its frame.
void ViewerWindow::SizeToPicture() {
  sizedToPicture_ = true;
  const QSize chrome = size() - scroll_->viewport()->size();
  const QSize picture = view_->sizeHint();  // at 1x when fitted
  resize(size().expandedTo(picture + chrome));
  PlaceOnScreen(true);
}

void ViewerWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  UpdateActions();  // a fitted picture's scale follows the window
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  QSettings settings;
  settings.setValue("window/geometry", saveGeometry());
  CancelEncodes();
  // Ends a capture in flight at once; the line is given back as found.
  worker_->Stop();
  StopRecording();
  event->accept();
}

}  // namespace quorlen1::viewer
