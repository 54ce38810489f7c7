#include "viewer/viewer_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include "view/text_rendition.h"
#include "viewer/port_list.h"

namespace quorlen1::viewer {

ViewerWindow::ViewerWindow(std::unique_ptr<ViewerLines> lines, std::unique_ptr<PortSource> ports,
                           const QString& port, std::chrono::milliseconds interval,
                           QWidget* parent)
    : QMainWindow(parent), font_(lines->FindFont()) {
  workerOwner_ = std::make_unique<CaptureWorker>(std::move(lines));
  worker_ = workerOwner_.get();
  worker_->SetInterval(interval);
  connect(worker_, &CaptureWorker::frameReady, this, &ViewerWindow::ShowFrame,
          Qt::QueuedConnection);

  model_ = new PortListModel(std::move(ports), this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* bar = new QHBoxLayout;
  portBox_ = new QComboBox(central);
  portBox_->setEditable(true);
  portBox_->setInsertPolicy(QComboBox::NoInsert);
  portBox_->setModel(model_);
  portBox_->setMinimumContentsLength(28);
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
  // A port coming or going resets the list; the name in the box stays.
  auto keep = std::make_shared<QString>();
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this, keep] { *keep = portBox_->currentText(); });
  connect(model_, &QAbstractItemModel::modelReset, this,
          [this, keep] { portBox_->setEditText(*keep); });

  liveButton_ = new QToolButton(central);
  liveButton_->setText(tr("Live"));
  liveButton_->setCheckable(true);
  liveButton_->setToolTip(tr("Capture back to back (Space pauses and resumes)"));
  connect(liveButton_, &QToolButton::toggled, this, &ViewerWindow::SetLive);
  auto* once = new QToolButton(central);
  once->setText(tr("Capture"));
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
  zoomBox_->addItem(tr("Fit"), PictureView::kFit);
  for (int z = 1; z <= PictureView::kMaxZoom; ++z) zoomBox_->addItem(QString("%1x").arg(z), z);
  zoomBox_->setToolTip(tr("Zoom (Ctrl+1 to Ctrl+8, Ctrl+0 fits the window)"));
  connect(zoomBox_, qOverload<int>(&QComboBox::activated), this,
          [this](int i) { SetZoom(zoomBox_->itemData(i).toInt()); });
  bar->addWidget(portBox_, 1);
  bar->addWidget(liveButton_);
  bar->addWidget(once);
  bar->addWidget(anyButton_);
  bar->addWidget(zoomBox_);
  layout->addLayout(bar);

  view_ = new PictureView;
  view_->setFocusPolicy(Qt::StrongFocus);
  connect(view_, &PictureView::dragRequested, this, &ViewerWindow::StartDrag);
  scroll_ = new QScrollArea(central);
  scroll_->setWidget(view_);
  scroll_->setAlignment(Qt::AlignCenter);
  layout->addWidget(scroll_, 1);

  auto* statusRow = new QHBoxLayout;
  status_ = new QLabel(central);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setTextFormat(Qt::PlainText);
  status_->setObjectName("status");
  // Room for "Error" and its reason from the start, so the picture never moves
  // when one comes.
  status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing());
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  staleMark_ = new QLabel(central);
  staleMark_->setObjectName("stale");
  staleMark_->setStyleSheet("QLabel { color: white; background: #c00000; padding: 2px 6px; font-weight: bold; }");
  staleMark_->hide();
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(staleMark_);
  layout->addLayout(statusRow);
  setCentralWidget(central);
  BuildActions();

  // Settings: the last port, the zoom and the window's geometry.
  QSettings settings;
  restoreGeometry(settings.value("window/geometry").toByteArray());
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

ViewerWindow::~ViewerWindow() { worker_->Stop(); }

void ViewerWindow::BuildActions() {
  const auto add = [this](const QString& text, const QList<QKeySequence>& keys, auto slot) {
    auto* a = new QAction(text, this);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  add(tr("Pause or resume"), {Qt::Key_Space}, [this] { liveButton_->toggle(); });
  add(tr("Capture once"), {Qt::Key_F5}, [this] { CaptureOnce(); });
  add(tr("Save PNG"), {QKeySequence::Save}, [this] {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString name = QDateTime::currentDateTime().toString("'quorlen1-'yyyyMMdd-HHmmss'.png'");
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the picture"),
                                                      dir + "/" + name, tr("PNG pictures (*.png)"));
    if (!path.isEmpty()) SavePng(path);
  });
  add(tr("Copy the picture"), {QKeySequence::Copy}, [this] { CopyPicture(); });
  add(tr("Copy the screen text"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, [this] { CopyText(); });
  add(tr("Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });
  add(tr("Zoom in"), {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      [this] { SetZoom(std::max(1, view_->Zoom() + 1)); });
  add(tr("Zoom out"), {QKeySequence::ZoomOut}, [this] { SetZoom(std::max(1, view_->Zoom() - 1)); });
  add(tr("Fit to the window"), {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { SetZoom(PictureView::kFit); });
  for (int z = 1; z <= PictureView::kMaxZoom; ++z) {
    add(tr("Zoom %1x").arg(z), {QKeySequence(Qt::CTRL | (Qt::Key_0 + z))}, [this, z] { SetZoom(z); });
  }
}

void ViewerWindow::ChoosePort(const QString& port) {
  if (port.isEmpty()) return;
  if (portBox_->currentText() != port) portBox_->setEditText(port);
  worker_->SetPort(port.toStdString());
  setWindowTitle(QString("%1 — quorlen1-view").arg(port));
  QSettings().setValue("port/last", port);
  if (!liveButton_->isChecked()) {
    liveButton_->setChecked(true);  // a port chosen is watched live
  }
  view_->setFocus();
}

void ViewerWindow::SetLive(bool live) {
  if (liveButton_->isChecked() != live) liveButton_->setChecked(live);
  liveButton_->setText(live ? tr("Live") : tr("Paused"));
  worker_->SetLive(live);
}

void ViewerWindow::SetAcceptAny(bool acceptAny) {
  if (anyButton_->isChecked() != acceptAny) anyButton_->setChecked(acceptAny);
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
  QSettings().setValue("view/zoom", view_->Zoom());
}

QString ViewerWindow::StatusText() const { return status_->text(); }

void ViewerWindow::Say(const QString& text) { status_->setText(text); }

void ViewerWindow::ShowFrame(const Frame& frame) {
  if (frame.serial <= lastSerial_) return;  // never shown twice
  lastSerial_ = frame.serial;
  // Only the frames of the port now chosen (one of a port left behind may still
  // be on its way).
  if (frame.port != worker_->Port()) return;
  ++framesShown_;
  if (frame.accepted) {
    std::string why;
    const QImage picture = PaintFrame(*frame.snapshot, font_, &why);
    if (picture.isNull()) {
      Say(QString::fromStdString(frame.status + "\n" + why));
      return;
    }
    view_->SetPicture(picture);
    if (view_->Zoom() != PictureView::kFit) view_->adjustSize();
    shown_ = frame.snapshot;
    stale_ = false;
    staleMark_->hide();
    Say(QString::fromStdString(frame.status));
    return;
  }
  // The last good frame stays, marked stale; capture goes on.
  Say(QString::fromStdString(frame.status + "\n" + frame.reason));
  if (shown_) {
    stale_ = true;
    staleMark_->setText(tr("STALE"));
    staleMark_->setToolTip(tr("The picture is from the last capture that was accepted"));
    staleMark_->show();
  }
}

int ViewerWindow::SaveScale() const { return view_->Zoom() == PictureView::kFit ? 1 : view_->Zoom(); }

bool ViewerWindow::SavePng(const QString& path) {
  if (!shown_) return false;
  QByteArray png;
  std::string why;
  bool ok = FramePng(*shown_, font_, SaveScale(), &png, &why);
  if (ok) {
    // Written beside the target and renamed into place when complete.
    QSaveFile file(path);
    ok = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit();
    if (!ok) why = file.errorString().toStdString();
  }
  if (!ok) {
    QMessageBox::warning(this, tr("quorlen1-view"),
                         tr("Cannot write %1: %2").arg(path, QString::fromStdString(why)));
  }
  return ok;
}

// The picture shown, as the PNG bytes a save writes and as an image, for the
// clipboard or a drag; null when there is none.
QMimeData* ViewerWindow::PictureMime() const {
  if (!shown_) return nullptr;
  QByteArray png;
  std::string why;
  if (!FramePng(*shown_, font_, SaveScale(), &png, &why)) return nullptr;
  auto* mime = new QMimeData;
  mime->setData("image/png", png);
  mime->setImageData(QImage::fromData(png, "PNG"));
  return mime;
}

void ViewerWindow::CopyPicture() {
  if (QMimeData* mime = PictureMime()) QApplication::clipboard()->setMimeData(mime);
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

void ViewerWindow::StartDrag() {
  QMimeData* mime = PictureMime();
  if (mime == nullptr) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(QPixmap::fromImage(view_->Picture().scaled(
      view_->Picture().size().boundedTo(QSize(160, 120)), Qt::KeepAspectRatio)));
  drag->exec(Qt::CopyAction);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  QSettings settings;
  settings.setValue("window/geometry", saveGeometry());
  // Ends a capture in flight at once; the line is given back as found.
  worker_->Stop();
  event->accept();
}

}  // namespace quorlen1::viewer
