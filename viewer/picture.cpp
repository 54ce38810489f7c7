/*
 * Paints a captured screen into pixels, wraps them as a QImage or encodes them as PNG, and shows
 * the image in a widget that scales, pans and offers it for dragging. PaintFrame passes its pixels
 * to PictureImage, while PicturePng works straight from an RgbImage. In the widget, a new picture,
 * a zoom or a resize while fitted drops cache_, and the next paintEvent builds it again together
 * with cacheAt_, both in device pixels. The wheel and mouse handlers change neither picture nor
 * zoom: they move the scroll bars or emit a signal, and whoever receives zoomStepRequested has to
 * call SetZoom.
 */
#include "viewer/picture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/raster/snapshot_image.h"

namespace quorlen1::viewer {

DeviceFont::DeviceFont(const std::string& path) : path_(path) {
  if (path.empty()) {
    // font_ stays null here, which is all Ok() looks at, and error_ carries the text PaintFrame
    // passes on.
    error_ = MissingDeviceFontMessage();
    return;
  }
  font_ = RasterFont::Open(path, &error_);
}

QImage PictureImage(std::shared_ptr<const RgbImage> picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return {};
  // The image keeps its own reference to the pixels until it goes.
  auto* keep = new std::shared_ptr<const RgbImage>(std::move(picture));
  const RgbImage& rgb = **keep;
  // The rows are packed, so their length is given: 101 pixels make 303 bytes, where QImage would
  // otherwise expect 304 and shear the picture. The lambda frees keep when the last QImage sharing
  // these pixels goes.
  return QImage(rgb.pixels.data(), rgb.width, rgb.height, rgb.width * 3, QImage::Format_RGB888,
                [](void* p) { delete static_cast<std::shared_ptr<const RgbImage>*>(p); }, keep);
}

QImage PaintFrame(const ScreenSnapshot& snap, const DeviceFont& font, std::string* why) {
  if (!font.Ok()) {
    *why = font.Error();
    return {};
  }
  auto rgb = std::make_shared<RgbImage>();
  if (!PaintSnapshot(snap, *font.Font(), 1, rgb.get(), why)) return {};
  return PictureImage(std::move(rgb));
}

bool PicturePng(const RgbImage& picture, int scale, const std::atomic<bool>& cancelled,
                std::vector<std::uint8_t>* png, std::string* why) {
  // Only a true result makes png usable: after a failure or a cancel it still holds the pieces
  // written so far.
  png->clear();
  const bool ok = WritePngEnlarged(picture, scale,
                                   [png, &cancelled](const std::uint8_t* data, std::size_t n) {
                                     if (cancelled.load()) return false;
                                     png->insert(png->end(), data, data + n);
                                     return true;
                                   },
                                   why);
  // Looked at again after the writer, so a cancel that comes after the last piece still fails the
  // call, and its reason replaces the writer's.
  if (cancelled.load()) *why = "cancelled";
  return ok && !cancelled.load();
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent must fill the whole exposed area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PictureView::SetPicture(const QImage& picture) {
  // Compared before picture_ is replaced. Frames of an unchanged size then cause a repaint but no
  // new layout.
  const bool resized = picture.size() != picture_.size();
  picture_ = picture;
  cache_ = QImage();
  if (resized) updateGeometry();
  update();
}

void PictureView::SetZoom(int zoom) {
  // Out of range is clamped, not refused: 20 becomes 8, and -3 becomes kFit.
  zoom_ = std::clamp(zoom, kFit, kMaxZoom);
  cache_ = QImage();
  updateGeometry();
  update();
}

double PictureView::ShownScale() const {
  if (picture_.isNull()) return 0;
  if (zoom_ != kFit) return zoom_;
  // The same rounding as in paintEvent, so the scale told is the scale drawn. A 320 x 240 picture
  // in 800 x 480 device pixels is fitted to 640 x 480, scale 2.
  const double dpr = devicePixelRatioF();
  const QSize device(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
  const QSize fitted = picture_.size().scaled(device, Qt::KeepAspectRatio);
  return static_cast<double>(fitted.width()) / picture_.width();
}

int PictureView::ZoomStep(int steps) const {
  int from = zoom_;
  if (zoom_ == kFit) {
    // Fitted at 2.4, below is 2 and above is 3, so a step in gives 3 and a step out gives 2. The
    // 1e-9 lets a scale that is whole but for rounding error count as whole.
    const double fitted = ShownScale();
    // The whole steps just below and above the fitted scale (equal when whole).
    const int below = static_cast<int>(std::floor(fitted + 1e-9));
    const int above = static_cast<int>(std::ceil(fitted - 1e-9));
    if (steps > 0) {
      from = below;  // one step in from below: the next whole step above
    } else {
      from = above;
    }
  }
  // The lower bound is 1, not kFit, so stepping out never turns into fitting.
  return std::clamp(from + steps, 1, static_cast<int>(kMaxZoom));
}

QSize PictureView::sizeHint() const {
  if (picture_.isNull()) return {320, 240};
  const int z = zoom_ == kFit ? 1 : zoom_;
  const double dpr = devicePixelRatioF();
  // Rounded up so that the last device pixels are not cut off: 320 wide at zoom 2 and a ratio of
  // 1.5 needs 426.67, so 427.
  return {static_cast<int>(std::ceil(picture_.width() * z / dpr)),
          static_cast<int>(std::ceil(picture_.height() * z / dpr))};
}

void PictureView::resizeEvent(QResizeEvent* event) {
  // At a whole zoom the scale does not depend on the widget's size, and paintEvent finds out
  // itself whether the cache covers enough.
  if (zoom_ == kFit) cache_ = QImage();
  QWidget::resizeEvent(event);
}

void PictureView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  if (picture_.isNull()) return;
  const double dpr = devicePixelRatioF();
  const QSize device(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
  if (zoom_ == kFit) {
    // Nearest-neighbour into the largest rectangle of the picture's shape, centred.
    const QSize fitted = picture_.size().scaled(device, Qt::KeepAspectRatio);
    if (fitted.isEmpty()) return;
    // The size is in device pixels, so a move to a screen with another scale factor makes the
    // cache again too.
    if (cache_.isNull() || cache_.size() != fitted) {
      cache_ = picture_.scaled(fitted, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                   .convertToFormat(QImage::Format_RGB32);
      cacheAt_ = QRect(QPoint((device.width() - fitted.width()) / 2,
                              (device.height() - fitted.height()) / 2), fitted);
    }
  } else {
    // Picture pixel (x, y) covers device pixels [x * zoom, (x + 1) * zoom), whatever
    // the screen's scale factor. The cache holds the whole picture pixels under
    // the visible part; a part scrolled into view makes it again.
    const int z = zoom_;
    // Rounds outwards, so no partly covered device pixel is missed. QRect's right and bottom are
    // inclusive, hence the + 1 and - 1: at a ratio of 1.5, columns 1 to 3 become 1 to 5.
    const auto toDevice = [dpr](const QRect& r) {
      return QRect(QPoint(static_cast<int>(std::floor(r.left() * dpr)), static_cast<int>(std::floor(r.top() * dpr))),
                   QPoint(static_cast<int>(std::ceil((r.right() + 1) * dpr)) - 1,
                          static_cast<int>(std::ceil((r.bottom() + 1) * dpr)) - 1));
    };
    const QRect whole(0, 0, picture_.width() * z, picture_.height() * z);
    const QRect wanted = toDevice(event->rect()).intersected(whole);
    if (wanted.isEmpty()) return;
    if (cache_.isNull() || !cacheAt_.contains(wanted)) {
      // Takes in everything visible, not just the exposed strip, so later paints of the same view
      // find it in the cache.
      const QRect shown = toDevice(visibleRegion().boundingRect() | event->rect()).intersected(whole);
      // Widened to whole picture pixels: at zoom 4, device columns 10 to 21 need pixels 2 to 5,
      // cached as columns 8 to 23.
      const QRect pixels(QPoint(shown.left() / z, shown.top() / z), QPoint(shown.right() / z, shown.bottom() / z));
      cache_ = picture_.copy(pixels)
                   .scaled(pixels.size() * z, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                   .convertToFormat(QImage::Format_RGB32);
      cacheAt_ = QRect(pixels.topLeft() * z, cache_.size());
    }
  }
  // The painter works in logical units; with the ratio set, each cached pixel lands on one device
  // pixel and is not scaled again.
  cache_.setDevicePixelRatio(dpr);
  painter.drawImage(QPointF(cacheAt_.left() / dpr, cacheAt_.top() / dpr), cache_);
}

void PictureView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    event->ignore();  // the scroll area scrolls
    return;
  }
  // One notch is 120 units, and finer wheels send less at a time. The remainder is kept: three
  // events of 50 make one step and leave 30.
  wheelAngle_ += event->angleDelta().y();
  const int steps = wheelAngle_ / 120;
  wheelAngle_ -= steps * 120;
  if (steps != 0) emit zoomStepRequested(steps);
  event->accept();
}

namespace {
// The scroll area the view is shown in (the view sits in its viewport), or null.
QAbstractScrollArea* ScrollAreaOf(QWidget* view) {
  QWidget* viewport = view->parentWidget();
  return viewport == nullptr ? nullptr : qobject_cast<QAbstractScrollArea*>(viewport->parentWidget());
}
}  // namespace

void PictureView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  pressAt_ = event->position().toPoint();
  panFrom_ = event->globalPosition();
  const QAbstractScrollArea* area = ScrollAreaOf(this);
  // Panned where part of it is hidden; Ctrl takes it out of the window all the same.
  panning_ = pressed_ && area != nullptr && !(event->modifiers() & Qt::ControlModifier) &&
             (area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0);
  if (panning_) setCursor(Qt::ClosedHandCursor);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  if (panning_) {
    QAbstractScrollArea* area = ScrollAreaOf(this);
    if (area == nullptr) return;
    const QPoint by = (event->globalPosition() - panFrom_).toPoint();
    // Moves on by the whole pixels used, not to the pointer, so fractions of slow movement add up
    // instead of being lost.
    panFrom_ += QPointF(by);
    // The bars go against the pointer so that the picture goes with it.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() - by.x());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() - by.y());
    return;
  }
  if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before the signal, so one press asks for one drag at most, even if the receiver's drag
  // swallows the release.
  pressed_ = false;
  emit dragRequested();
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = false;
  if (panning_) unsetCursor();
  panning_ = false;
}

}  // namespace quorlen1::viewer
