// The captured screen as a PNG on Windows: painted by GDI into a DIB section
// through the dialog's own drawing (DrawScreen over GdiTextSurface, the device
// font asked for as the dialog asks), so its pixels are the dialog's pixels;
// cropped to the cells' area, enlarged by whole pixels one row at a time as the
// rows go to the Windows Imaging Component's PNG encoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "screen/color.h"
#include "screen/snapshot.h"
#include "view/picture.h"  // PictureFrame

namespace quorlen1 {

// The largest enlargement, as the command offers it.
constexpr int kMaxPictureScale = 64;

// The device font file loaded for this process only (AddFontResourceExW with
// FR_PRIVATE) for as long as the object lives.
class PrivateFontFile {
 public:
  explicit PrivateFontFile(std::wstring path);
  ~PrivateFontFile();
  PrivateFontFile(const PrivateFontFile&) = delete;
  PrivateFontFile& operator=(const PrivateFontFile&) = delete;
  bool loaded() const { return loaded_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool loaded_ = false;
};

// Where Tarnwick.ttf is: %QUORLEN1_FONT% when set (even if missing, so that a
// wrong setting is reported rather than passed over), else beside the running
// executable. Empty when neither names an existing file. looked, when given,
// gets the places looked in as a user names them ("QUORLEN1_FONT (not set)",
// a path).
std::wstring FindDeviceFontWin32(std::vector<std::wstring>* looked = nullptr);

// A snapshot painted at scale 1: 24-bit BGR rows, top to bottom, each row
// padded to four bytes as DIB rows are.
class GdiPicture {
 public:
  // Paints snap with the font family "Tarnwick" (which must be loaded). Null,
  // with *error set, when there is no screen, GDI fails, or the family is not
  // there and GDI would paint in another face.
  static std::unique_ptr<GdiPicture> Paint(const ScreenSnapshot& snap, std::string* error);
  ~GdiPicture();
  GdiPicture(const GdiPicture&) = delete;
  GdiPicture& operator=(const GdiPicture&) = delete;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::uint32_t stride() const { return stride_; }
  const std::uint8_t* Row(std::int32_t y) const { return bits_ + static_cast<std::size_t>(y) * stride_; }
  ColorRef At(std::int32_t x, std::int32_t y) const;

 private:
  GdiPicture() = default;
  HBITMAP bitmap_ = nullptr;
  const std::uint8_t* bits_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint32_t stride_ = 0;
};

// Takes the next bytes of the PNG in order; false when they could not be taken.
using PngWriter = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// Encodes picture as a PNG, first byte to last, into write, each pixel repeated
// scale x scale times; only one enlarged row exists at a time. False, with
// *error set, when the encoder fails or write refuses bytes.
// frames, when given, are drawn over the picture's rows as they are encoded.
bool EncodePng(const GdiPicture& picture, int scale, const PngWriter& write, std::string* error,
               const std::vector<PictureFrame>* frames = nullptr);

// The whole way from snapshot to PNG: the scale checked first, the font
// loaded privately from fontPath, painted, encoded into write.
bool WriteSnapshotPngWin32(const ScreenSnapshot& snap, const std::wstring& fontPath, int scale,
                           const PngWriter& write, std::string* error,
                           const std::vector<PictureFrame>* frames = nullptr);

}  // namespace quorlen1
