#include "viewer/picture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "platform/raster/snapshot_image.h"

namespace quorlen1::viewer {

DeviceFont::DeviceFont(const std::string& path) : path_(path) {
  if (path.empty()) {
    error_ = MissingDeviceFontMessage();
    return;
  }
  font_ = RasterFont::Open(path, &error_);
}

QImage PaintFrame(const ScreenSnapshot& snap, const DeviceFont& font, std::string* why) {
  if (!font.Ok()) {
    *why = font.Error();
    return {};
  }
  RgbImage rgb;
  if (!PaintSnapshot(snap, *font.Font(), 1, &rgb, why)) return {};
  QImage packed(rgb.pixels.data(), rgb.width, rgb.height, rgb.width * 3, QImage::Format_RGB888);
  return packed.convertToFormat(QImage::Format_RGB32);  // copies; the fastest to blit
}

bool FramePng(const ScreenSnapshot& snap, const DeviceFont& font, int scale, QByteArray* png,
              std::string* why) {
  png->clear();
  return WriteSnapshotPng(snap, font.Path(), scale,
                          [png](const std::uint8_t* data, std::size_t n) {
                            png->append(reinterpret_cast<const char*>(data),
                                        static_cast<qsizetype>(n));
                            return true;
                          },
                          why);
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PictureView::SetPicture(const QImage& picture) {
  const bool resized = picture.size() != picture_.size();
  picture_ = picture;
  if (resized) updateGeometry();
  update();
}

void PictureView::SetZoom(int zoom) {
  zoom_ = std::clamp(zoom, kFit, kMaxZoom);
  updateGeometry();
  update();
}

QSize PictureView::sizeHint() const {
  if (picture_.isNull()) return {320, 240};
  const int z = zoom_ == kFit ? 1 : zoom_;
  const double dpr = devicePixelRatioF();
  return {static_cast<int>(std::ceil(picture_.width() * z / dpr)),
          static_cast<int>(std::ceil(picture_.height() * z / dpr))};
}

void PictureView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  if (picture_.isNull()) return;
  if (zoom_ == kFit) {
    // Nearest-neighbour into the largest rectangle of the picture's shape, centred.
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QPoint at((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(at, fitted), picture_);
    return;
  }
  // Only the exposed part, enlarged in device pixels: picture pixel (x, y) covers
  // device pixels [x * zoom, (x + 1) * zoom), whatever the screen's scale factor.
  const double dpr = devicePixelRatioF();
  const QRect exposed = event->rect();
  const int z = zoom_;
  const int x0 = static_cast<int>(std::floor(exposed.left() * dpr));
  const int y0 = static_cast<int>(std::floor(exposed.top() * dpr));
  const int x1 = std::min(static_cast<int>(std::ceil((exposed.right() + 1) * dpr)), picture_.width() * z);
  const int y1 = std::min(static_cast<int>(std::ceil((exposed.bottom() + 1) * dpr)), picture_.height() * z);
  if (x1 <= x0 || y1 <= y0) return;
  QImage out(x1 - x0, y1 - y0, QImage::Format_RGB32);
  for (int y = y0; y < y1; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(picture_.constScanLine(y / z));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y - y0));
    for (int x = x0; x < x1; ++x) dst[x - x0] = src[x / z];
  }
  out.setDevicePixelRatio(dpr);
  painter.drawImage(QPointF(x0 / dpr, y0 / dpr), out);
}

void PictureView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  pressAt_ = event->position().toPoint();
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  pressed_ = false;
  emit dragRequested();
}

}  // namespace quorlen1::viewer
