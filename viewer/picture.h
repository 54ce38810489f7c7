// A frame as a picture: painted by the command's drawing path (DrawScreen over the
// raster surface, PaintSnapshot) so the window shows the very pixels of
// `quorlen1-grab -o`, and its PNG bytes made by the command's writer.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster/raster_font.h"
#include "platform/raster/raster_surface.h"
#include "screen/snapshot.h"

namespace quorlen1::viewer {

// The device font, opened once for the program's life.
class DeviceFont {
 public:
  // Empty path: none found. Ok() tells whether it opened; Error() why not.
  explicit DeviceFont(const std::string& path);
  bool Ok() const { return font_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  RasterFont* Font() const { return font_.get(); }

 private:
  std::string path_;
  std::string error_;
  std::unique_ptr<RasterFont> font_;
};

// The snapshot painted at scale 1, as the worker paints each frame, as an image;
// a null image with *why when it cannot be.
QImage PaintFrame(const ScreenSnapshot& snap, const DeviceFont& font, std::string* why);

// A painted frame as an image, sharing its pixels (no copy); null for null.
QImage PictureImage(std::shared_ptr<const RgbImage> picture);

// The PNG file quorlen1-grab -o --scale scale writes for the same reply, byte for
// byte, from the frame's picture at scale 1 (a row at a time: memory does not grow
// with scale). cancelled is looked at between pieces of output: once it is set
// the writing stops, failing. Touches nothing of Qt, so it may run on any thread
// until the program's very end.
bool PicturePng(const RgbImage& picture, int scale, const std::atomic<bool>& cancelled,
                std::vector<std::uint8_t>* png, std::string* why);

// Shows a picture enlarged by an integer zoom, each picture pixel exactly zoom x zoom
// device pixels (so HiDPI screens get no blur), or fitted to the widget. What is
// on the screen is scaled once per picture (and again only for a region scrolled
// into view, a new zoom or size); a paint only copies it.
//
// In a scroll area that cannot show it whole, a drag with the left button pans
// the picture (the hand follows it); where it is shown whole, and with Ctrl
// held always, a drag takes the picture out of the window (dragRequested).
class PictureView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFit = 0;
  static constexpr int kMaxZoom = 8;

  explicit PictureView(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }
  // 1..kMaxZoom, or kFit.
  void SetZoom(int zoom);
  int Zoom() const { return zoom_; }
  // Device pixels per picture pixel as the picture is shown: the zoom, or when
  // fitted the scale it is fitted at (0 with no picture).
  double ShownScale() const;
  // The zoom one step in (+1) or out (-1) from the one shown: from a fitted
  // picture, the whole step above (or below) the scale it is fitted at.
  int ZoomStep(int steps) const;
  QSize sizeHint() const override;

 signals:
  // A drag out of the picture started here.
  void dragRequested();
  // Ctrl and the wheel: one step in (+1) or out (-1) for each notch.
  void zoomStepRequested(int steps);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
  // The scaled part, in device pixels, and where it goes (device pixels of the widget).
  QImage cache_;
  QRect cacheAt_;
  int wheelAngle_ = 0;
  int zoom_ = 1;
  QPoint pressAt_;
  bool pressed_ = false;
  bool panning_ = false;
  QPointF panFrom_;  // global: the picture moves under the pointer
};

}  // namespace quorlen1::viewer
