// PNG output with libpng. libpng reports errors by longjmp; every object that
// needs a destructor is made before the setjmp, and only plain data changes after it.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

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

// Encodes image; setIo points libpng at the output.
template <typename SetIo>
bool EncodePng(const RgbImage& image, SetIo setIo, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (image.width <= 0 || image.height <= 0) return fail("PNG: empty picture");
  PngErrorState state;
  PngWrite write(&state);
  if (write.png() == nullptr || write.info() == nullptr) return fail("PNG: out of memory");
  if (setjmp(png_jmpbuf(write.png())) != 0) return fail(std::string("PNG: ") + state.message);

  setIo(write.png());
  png_set_IHDR(write.png(), write.info(), static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Flat-coloured text: with no row filter and quick deflate the file is about as
  // small as with libpng's defaults, and written two and a half times faster.
  png_set_filter(write.png(), 0, PNG_FILTER_NONE);
  png_set_compression_level(write.png(), 1);
  png_write_info(write.png(), write.info());
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3u;
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    png_write_row(write.png(), image.pixels.data() + y * stride);
  }
  png_write_end(write.png(), nullptr);
  return true;
}

}  // namespace

bool WritePng(const RgbImage& image, std::FILE* out, std::string* error) {
  if (!EncodePng(image, [out](png_structp png) { png_init_io(png, out); }, error)) return false;
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    if (error != nullptr) *error = "PNG: write failed";
    return false;
  }
  return true;
}

bool WritePng(const RgbImage& image, const PngBytes& out, std::string* error) {
  ByteSinkState sink{&out};
  return EncodePng(
      image, [&sink](png_structp png) { png_set_write_fn(png, &sink, WriteToSink, FlushSink); },
      error);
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
