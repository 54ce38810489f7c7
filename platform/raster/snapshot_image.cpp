/*
 * Turns a captured screen into RGB pixels and passes them to the PNG writer. PaintSnapshot checks,
 * sizes and paints at scale 1, then enlarges in memory if asked. The PNG functions take another
 * path: PaintForPng opens the font and paints at scale 1, frames may be drawn over that, and
 * WritePngEnlarged applies the scale while writing. The pixel limit therefore measures the
 * enlarged picture on the first path and the unenlarged one on the second.
 */
#include "platform/raster/snapshot_image.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/raster/paint_cells.h"
#include "view/draw.h"

namespace quorlen1 {
namespace {

// The error texts spell out 1..64 themselves, here and in PaintForPng, so they must change with
// this number.
constexpr int kMaxScale = 64;
// At three bytes a pixel this is 805,306,368 bytes, and neither side of an accepted picture can
// overflow the 32-bit products in Enlarge.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

}  // namespace

bool PaintSnapshot(const ScreenSnapshot& snap, RasterFont& font, int scale, RgbImage* out,
                   std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (snap.rows <= 0 || snap.cols <= 0) return fail("no screen to paint");
  if (snap.words.size() < static_cast<std::size_t>(snap.rows) * static_cast<std::size_t>(snap.cols)) {
    return fail("snapshot holds fewer words than rows x cols");
  }
  if (scale < 1 || scale > kMaxScale) return fail("scale must be 1..64");
  const Rect area = SnapshotArea(snap);
  // Widened to 64 bits before multiplying, so that an oversized picture is refused rather than
  // wrapping to a small number.
  const std::int64_t width = std::int64_t{area.right - area.left} * scale;
  const std::int64_t height = std::int64_t{area.bottom - area.top} * scale;
  if (width * height > kMaxPixels) return fail("picture too large at this scale");

  const CellSize cell = CellSizeFor(snap.tileMode);
  ScreenFont& screenFont = font.Sized(cell.cellHeight, cell.cellWidth);
  // Every pixel is painted, so a picture in *out with room for this one is
  // painted over: its memory is not given back and taken again.
  RgbImage image;
  // The refusals above all come before this move, so a call that returns false leaves *out as it
  // was.
  if (scale == 1) image = std::move(*out);
  image.width = area.right - area.left;
  image.height = area.bottom - area.top;
  const std::size_t bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3u;
  // A larger picture is taken fresh, not grown: what the old one held would be
  // copied only to be painted over.
  if (bytes > image.pixels.capacity()) image.pixels = PixelBytes();
  image.pixels.resize(bytes);
  if (!PaintCells(snap, screenFont, area, image)) {
    // The buffer may still hold an earlier picture, so it is replaced by one filled with the face
    // colour before the cells are drawn one by one. The surface's origin puts the area's top-left
    // corner on pixel (0, 0).
    image = RgbImage(image.width, image.height, kDialogFaceColor);
    RasterSurface surface(image, screenFont, area.left, area.top);
    DrawScreen(snap, surface);
  }
  *out = scale == 1 ? std::move(image) : Enlarge(image, scale);
  return true;
}

// Widens each source row once, then copies the finished row scale - 1 times. With width 2 and
// scale 3, srcRow is 6 and dstRow 18: source row 1 starts at byte 54, and its pixel 1 fills bytes
// 9 to 17 of that row.
RgbImage Enlarge(const RgbImage& image, int scale) {
  const auto s = static_cast<std::size_t>(scale);
  RgbImage big(image.width * scale, image.height * scale, 0);
  const std::size_t srcRow = static_cast<std::size_t>(image.width) * 3u;
  const std::size_t dstRow = srcRow * s;
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::uint8_t* src = image.pixels.data() + y * srcRow;
    std::uint8_t* dst = big.pixels.data() + y * s * dstRow;
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
      for (std::size_t k = 0; k < s; ++k) {
        std::copy(src + 3 * x, src + 3 * x + 3, dst + 3 * (x * s + k));
      }
    }
    for (std::size_t k = 1; k < s; ++k) std::copy(dst, dst + dstRow, dst + k * dstRow);
  }
  return big;
}

namespace {

// The snapshot painted at scale 1, after the checks PaintSnapshot makes of scale.
bool PaintForPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                 RgbImage* image, std::string* error) {
  // Checked here because PaintSnapshot is handed 1 below and never sees the caller's scale.
  if (scale < 1 || scale > kMaxScale) {
    if (error != nullptr) *error = "scale must be 1..64";
    return false;
  }
  const auto font = RasterFont::Open(fontPath, error);
  if (!font) return false;
  return PaintSnapshot(snap, *font, 1, image, error);
}

}  // namespace

bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      std::FILE* out, std::string* error) {
  RgbImage image;
  if (!PaintForPng(snap, fontPath, scale, &image, error)) return false;
  return WritePngEnlarged(image, scale, out, error);
}

bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      const PngBytes& out, std::string* error) {
  RgbImage image;
  if (!PaintForPng(snap, fontPath, scale, &image, error)) return false;
  return WritePngEnlarged(image, scale, out, error);
}

bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      const std::vector<PictureFrame>& frames, const PngBytes& out, std::string* error) {
  RgbImage image;
  if (!PaintForPng(snap, fontPath, scale, &image, error)) return false;
  DrawFrames(frames, &image);
  return WritePngEnlarged(image, scale, out, error);
}

// Rects count from the picture's own top-left pixel, not from client-area coordinates. Where
// frames overlap, the later one wins.
void DrawFrames(const std::vector<PictureFrame>& frames, RgbImage* image) {
  const auto put = [image](std::int32_t x, std::int32_t y, ColorRef c) {
    // Tested while still signed: a negative coordinate cast to size_t would become a huge offset.
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    std::uint8_t* p = image->pixels.data() +
                      (static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) + static_cast<std::size_t>(x)) * 3u;
    p[0] = RedOf(c);
    p[1] = GreenOf(c);
    p[2] = BlueOf(c);
  };
  for (const PictureFrame& f : frames) {
    const Rect& r = f.rect;
    // Without this, a rect with left = right = 5 and some height would still paint columns 5 and 4
    // in the second loop.
    if (r.right <= r.left || r.bottom <= r.top) continue;
    // Right and bottom are exclusive: a rect from (2, 2) to (5, 4) has its edges on columns 2 and
    // 4 and rows 2 and 3.
    for (std::int32_t x = r.left; x < r.right; ++x) {
      put(x, r.top, f.color);
      put(x, r.bottom - 1, f.color);
    }
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      put(r.left, y, f.color);
      put(r.right - 1, y, f.color);
    }
  }
}

bool WriteSnapshotPngFile(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                          const std::string& path, std::string* error) {
  RgbImage image;
  // Painted first, so that a refused paint leaves no empty file behind.
  if (!PaintForPng(snap, fontPath, scale, &image, error)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  if (!WritePngEnlarged(image, scale, file.get(), error)) return false;
  // Closed by hand because buffered bytes may fail to reach the disk only now, and the deleter
  // would drop that result. release() keeps the file from being closed twice.
  if (std::fclose(file.release()) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorlen1
