#include "platform/raster/snapshot_image.h"

#include <cstdint>
#include <vector>

#include "view/draw.h"

namespace quorlen1 {
namespace {

constexpr int kMaxScale = 64;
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
  const std::int64_t width = std::int64_t{area.right - area.left} * scale;
  const std::int64_t height = std::int64_t{area.bottom - area.top} * scale;
  if (width * height > kMaxPixels) return fail("picture too large at this scale");

  const CellSize cell = CellSizeFor(snap.tileMode);
  ScreenFont screenFont(font, cell.cellHeight, cell.cellWidth);
  RgbImage image(area.right - area.left, area.bottom - area.top, kDialogFaceColor);
  RasterSurface surface(image, screenFont, area.left, area.top);
  DrawScreen(snap, surface);
  *out = scale == 1 ? std::move(image) : Enlarge(image, scale);
  return true;
}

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

bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      std::FILE* out, std::string* error) {
  const auto font = RasterFont::Open(fontPath, error);
  if (!font) return false;
  RgbImage image;
  if (!PaintSnapshot(snap, *font, scale, &image, error)) return false;
  return WritePng(image, out, error);
}

bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      const PngBytes& out, std::string* error) {
  const auto font = RasterFont::Open(fontPath, error);
  if (!font) return false;
  RgbImage image;
  if (!PaintSnapshot(snap, *font, scale, &image, error)) return false;
  return WritePng(image, out, error);
}

bool WriteSnapshotPngFile(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                          const std::string& path, std::string* error) {
  const auto font = RasterFont::Open(fontPath, error);
  if (!font) return false;
  RgbImage image;
  // Painted first, so that a refused paint leaves no empty file behind.
  if (!PaintSnapshot(snap, *font, scale, &image, error)) return false;
  return WritePngFile(image, path, error);
}

}  // namespace quorlen1
