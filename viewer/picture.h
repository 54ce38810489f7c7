// A frame as a picture: painted by the command's drawing path (DrawScreen over the
// raster surface, PaintSnapshot) so the window shows the very pixels of
// `quorlen1-grab -o`, and its PNG bytes made by the command's writer.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

#include "platform/raster/raster_font.h"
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

// The snapshot painted at scale 1 (RGB32); a null image with *why when it cannot be.
QImage PaintFrame(const ScreenSnapshot& snap, const DeviceFont& font, std::string* why);

// The PNG file quorlen1-grab -o --scale scale writes for the same reply, byte for byte.
bool FramePng(const ScreenSnapshot& snap, const DeviceFont& font, int scale, QByteArray* png,
              std::string* why);

// Shows a picture enlarged by an integer zoom, each picture pixel exactly zoom x zoom
// device pixels (so HiDPI screens get no blur), or fitted to the widget.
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
  QSize sizeHint() const override;

 signals:
  // A drag out of the picture started here.
  void dragRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  int zoom_ = 1;
  QPoint pressAt_;
  bool pressed_ = false;
};

}  // namespace quorlen1::viewer
