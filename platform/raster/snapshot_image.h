// A captured screen as a picture: painted with the device font into exactly the
// area its cells cover, optionally enlarged, and written as PNG.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/raster/font_path.h"  // FindDeviceFont, for the programs that paint
#include "platform/raster/raster_surface.h"
#include "screen/snapshot.h"
#include "view/layout.h"
#include "view/picture.h"

namespace quorlen1 {

// Paints the snapshot into *out, sized to SnapshotArea and enlarged scale times by
// repeating pixels. Pixels no cell covers keep the dialog face colour. At scale
// 1 a picture already in *out with room for this one is painted over, its memory
// kept (one without room is replaced, not grown). False, with *error set, when
// there is no screen, the scale is outside 1..64, or the picture would be
// unreasonably large (over 2^28 pixels).
bool PaintSnapshot(const ScreenSnapshot& snap, RasterFont& font, int scale, RgbImage* out,
                   std::string* error);

// Each pixel repeated scale x scale times (scale >= 1).
RgbImage Enlarge(const RgbImage& image, int scale);

// Takes the next bytes of a PNG file; false stops the writing, which then fails.
using PngBytes = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// 8-bit RGB PNG. False, with *error set, when libpng or the stream fails; the
// stream is flushed, not closed.
bool WritePng(const RgbImage& image, std::FILE* out, std::string* error);
bool WritePng(const RgbImage& image, const PngBytes& out, std::string* error);
bool WritePngFile(const RgbImage& image, const std::string& path, std::string* error);

// The PNG of Enlarge(image, scale), byte for byte, written a row at a time: only
// one enlarged row is held, so memory does not grow with scale. False, with
// *error, also when a side would exceed PNG's limit (a million pixels).
bool WritePngEnlarged(const RgbImage& image, int scale, std::FILE* out, std::string* error);
bool WritePngEnlarged(const RgbImage& image, int scale, const PngBytes& out, std::string* error);

// Opens the font, paints at scale 1 and writes the picture enlarged row by row
// (WritePngEnlarged) in one step: what a command line needs.
bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      std::FILE* out, std::string* error);
bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      const PngBytes& out, std::string* error);
// The same, with frames drawn over the cells before the picture is enlarged
// (a frame one pixel wide at scale 1 is scale pixels wide in the file).
bool WriteSnapshotPng(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                      const std::vector<PictureFrame>& frames, const PngBytes& out, std::string* error);
// Draws each frame's edges into image, clipped to it.
void DrawFrames(const std::vector<PictureFrame>& frames, RgbImage* image);
bool WriteSnapshotPngFile(const ScreenSnapshot& snap, const std::string& fontPath, int scale,
                          const std::string& path, std::string* error);

}  // namespace quorlen1
