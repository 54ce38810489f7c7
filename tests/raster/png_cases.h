// Screens the PNG writer is measured and checked on, and the writer as it was
// before it chose filters and made its own image data (libpng, no row filter,
// zlib level 1): the size a new file must not exceed.
#pragma once
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/raster/snapshot_image.h"
#include "screen/snapshot.h"
#include "emulator/demo.h"

namespace quorlen1::pngcases {

// A board's whole reply as a snapshot.
inline ScreenSnapshot FromReply(const std::vector<std::uint8_t>& r) {
  ScreenSnapshot s;
  s.displayType = r[0];
  s.tileMode = r[1];
  s.cols = r[2];
  s.rows = r[3];
  const std::size_t n = static_cast<std::size_t>(s.cols) * static_cast<std::size_t>(s.rows);
  s.words.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.words[i] = static_cast<std::uint16_t>(r[4 + 2 * i] | (r[5 + 2 * i] << 8));
  }
  for (std::size_t i = 0; i < s.colors.size(); ++i) {
    const std::uint8_t* p = &r[4 + 2 * n + 4 * i];
    s.colors[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                  std::uint32_t{p[3]} << 24;
  }
  return s;
}

// The status screen composed for 255 x 255 tiles of 16x32: the most text a board sends.
inline ScreenSnapshot LargestText() {
  const board::DemoScreen screen{"text", kDisplayTypeXga, kTileMode32, 255, 255, "XGA 1024x768", ""};
  return FromReply(board::DemoReply(screen));
}

// 255 x 255 tiles of 16x32 holding every character and colour in no learnable order.
inline ScreenSnapshot RandomWords() {
  ScreenSnapshot s;
  s.cols = 255;
  s.rows = 255;
  s.displayType = kDisplayTypeXga;
  s.tileMode = kTileMode32;
  s.words.resize(255 * 255);
  std::uint32_t x = 12345;
  for (auto& w : s.words) {
    x = x * 1103515245u + 12345u;
    w = static_cast<std::uint16_t>(x >> 16);
  }
  for (std::size_t i = 0; i < s.colors.size(); ++i) {
    s.colors[i] = 0x9C5A3Fu * static_cast<std::uint32_t>(i + 1);
  }
  return s;
}

struct Case {
  std::string name;
  ScreenSnapshot snap;
};

// Every demo screen, then the two large ones.
inline std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const board::DemoScreen& d : board::DemoScreens()) cases.push_back({d.name, FromReply(board::DemoReply(d))});
  cases.push_back({"text", LargestText()});
  cases.push_back({"random", RandomWords()});
  return cases;
}

// The earlier writer's PNG of image enlarged scale times, handed to out in
// pieces; false when libpng fails or out refuses.
inline bool ReferencePng(const RgbImage& image, int scale, const PngBytes& out) {
  struct Io {
    const PngBytes* out;
    static void Write(png_structp png, png_bytep data, png_size_t n) {
      if (!(*static_cast<Io*>(png_get_io_ptr(png))->out)(data, n)) png_error(png, "write failed");
    }
    static void Flush(png_structp) {}
    static void Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void Warning(png_structp, png_const_charp) {}
  } io{&out};
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  std::vector<std::uint8_t> row(srcStride * s);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Io::Error, Io::Warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &io, Io::Write, Io::Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width * scale),
               static_cast<png_uint_32>(image.height * scale), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::uint8_t* src = image.pixels.data() + y * srcStride;
    std::uint8_t* dst = row.data();
    for (std::size_t x = 0; x < srcStride; x += 3) {
      for (std::size_t k = 0; k < s; ++k, dst += 3) std::memcpy(dst, src + x, 3);
    }
    for (std::size_t k = 0; k < s; ++k) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace quorlen1::pngcases
