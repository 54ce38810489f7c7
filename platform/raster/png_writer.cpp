// PNG output: libpng writes the chunks, png_stream.cpp makes the image data.
// libpng reports errors by longjmp; every object that needs a destructor is made
// outside the calls that may raise one (Guarded).
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/raster/png_stream.h"
#include "platform/raster/snapshot_image.h"

namespace quorlen1 {
namespace {

struct PngErrorState {
  char message[256] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

class PngWrite {
 public:
  explicit PngWrite(PngErrorState* state)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning)) {
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWrite() { png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr); }
  PngWrite(const PngWrite&) = delete;
  PngWrite& operator=(const PngWrite&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_ = nullptr;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng's write callbacks over a PngBytes; a refused write ends the encoding
// through libpng's error path.
struct ByteSinkState {
  const PngBytes* out;
  bool refused = false;
};

void WriteToSink(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<ByteSinkState*>(png_get_io_ptr(png));
  if (!(*sink->out)(data, n)) {
    sink->refused = true;
    png_error(png, "write failed");
  }
}

void FlushSink(png_structp) {}

// libpng's own limit on a side (PNG_USER_WIDTH_MAX and _HEIGHT_MAX).
constexpr std::int64_t kPngMaxSide = 1000000;

// Runs f, libpng calls only, with libpng's errors caught here: false when one
// was raised. f keeps nothing that needs a destructor.
template <typename F>
bool Guarded(png_structp png, F f) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  f();
  return true;
}

// Encodes image enlarged scale times: libpng writes the signature and the chunks,
// DeflatePngRows makes the image data from the rows, each enlarged as it is asked
// for. setIo points libpng at the output.
template <typename SetIo>
bool EncodePng(const RgbImage& image, int scale, SetIo setIo, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (image.width <= 0 || image.height <= 0) return fail("PNG: empty picture");
  if (scale < 1 || std::int64_t{image.width} * scale > kPngMaxSide ||
      std::int64_t{image.height} * scale > kPngMaxSide) {
    return fail("PNG: picture too large at this scale");
  }
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  const std::uint8_t* pixels = image.pixels.data();
  PngRows rows;
  rows.stride = srcStride * s;
  rows.count = static_cast<std::size_t>(image.height) * s;
  rows.row = [=](std::size_t r, std::uint8_t* buf) -> const std::uint8_t* {
    const std::uint8_t* src = pixels + (r / s) * srcStride;
    if (s == 1) return src;
    std::uint8_t* dst = buf;
    for (std::size_t x = 0; x < srcStride; x += 3) {
      for (std::size_t k = 0; k < s; ++k, dst += 3) std::memcpy(dst, src + x, 3);
    }
    return buf;
  };
  // An enlarged row repeats the one above within its source row, and at the
  // first when the source row repeats its own.
  rows.sameAsAbove = [=](std::size_t r) {
    if (r % s != 0) return true;
    const std::uint8_t* src = pixels + (r / s) * srcStride;
    return std::memcmp(src, src - srcStride, srcStride) == 0;
  };

  PngErrorState state;
  PngWrite write(&state);
  if (write.png() == nullptr || write.info() == nullptr) return fail("PNG: out of memory");
  png_structp png = write.png();
  png_infop info = write.info();
  auto pngFailed = [&] { return fail(std::string("PNG: ") + state.message); };
  if (!Guarded(png, [&] {
        setIo(png);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width * scale),
                     static_cast<png_uint_32>(image.height * scale), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
      })) {
    return pngFailed();
  }
  bool chunkFailed = false;
  const PngStreamPiece idat = [&](const std::uint8_t* data, std::size_t n) {
    static const png_byte kIdat[5] = "IDAT";
    chunkFailed = !Guarded(png, [&] { png_write_chunk(png, kIdat, data, n); });
    return !chunkFailed;
  };
  if (!DeflatePngRows(rows, idat, error)) return chunkFailed ? pngFailed() : false;
  static const png_byte kIend[5] = "IEND";
  if (!Guarded(png, [&] { png_write_chunk(png, kIend, nullptr, 0); })) return pngFailed();
  return true;
}

}  // namespace

bool WritePngEnlarged(const RgbImage& image, int scale, std::FILE* out, std::string* error) {
  if (!EncodePng(image, scale, [out](png_structp png) { png_init_io(png, out); }, error)) {
    return false;
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    if (error != nullptr) *error = "PNG: write failed";
    return false;
  }
  return true;
}

bool WritePngEnlarged(const RgbImage& image, int scale, const PngBytes& out, std::string* error) {
  ByteSinkState sink{&out};
  return EncodePng(
      image, scale,
      [&sink](png_structp png) { png_set_write_fn(png, &sink, WriteToSink, FlushSink); }, error);
}

bool WritePng(const RgbImage& image, std::FILE* out, std::string* error) {
  return WritePngEnlarged(image, 1, out, error);
}

bool WritePng(const RgbImage& image, const PngBytes& out, std::string* error) {
  return WritePngEnlarged(image, 1, out, error);
}

bool WritePngFile(const RgbImage& image, const std::string& path, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!WritePng(image, file.get(), error)) return false;
  if (std::fclose(file.release()) != 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorlen1
