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

// A screen of cols x rows tiles in the tile mode, each tile the word wordAt(line, col)
// gives for its text line, in its half (16x16 tiles show a line in two tile rows),
// with the status screen's colour sets.
template <typename WordAt>
ScreenSnapshot Filled(int cols, int rows, int tileMode, WordAt wordAt) {
  const board::DemoScreen screen{"text", kDisplayTypeXga, static_cast<std::uint8_t>(tileMode),
                                 static_cast<std::uint8_t>(cols), static_cast<std::uint8_t>(rows), "XGA 1024x768", ""};
  ScreenSnapshot s = FromReply(board::DemoReply(screen));
  const int perLine = tileMode == kTileMode16 ? 2 : 1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::uint16_t w = wordAt(r / perLine, c);
      s.words[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] =
          static_cast<std::uint16_t>(w | (perLine == 2 ? r % 2 : 0));
    }
  }
  return s;
}

// The word of character code in colour pair (upper half).
constexpr std::uint16_t Word(unsigned code, unsigned pair) {
  return static_cast<std::uint16_t>((code & 0xFEu) | ((code & 1u) << 10) | (pair << 11));
}

// Spaces only, in the first colour pair.
inline ScreenSnapshot Blank(int cols, int rows, int tileMode) {
  return Filled(cols, rows, tileMode, [](int, int) { return Word(0x20, 0); });
}

// The status screen a board sends, at that size.
inline ScreenSnapshot Status(int cols, int rows, int tileMode) {
  const board::DemoScreen screen{"text", kDisplayTypeXga, static_cast<std::uint8_t>(tileMode),
                                 static_cast<std::uint8_t>(cols), static_cast<std::uint8_t>(rows), "XGA 1024x768", ""};
  return FromReply(board::DemoReply(screen));
}

// Every cell a printable ASCII character, in no learnable order, in one colour pair.
inline ScreenSnapshot DenseText(int cols, int rows, int tileMode) {
  return Filled(cols, rows, tileMode, [cols](int line, int c) {
    std::uint32_t x = static_cast<std::uint32_t>(line * cols + c) * 2654435761u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return Word(0x21 + x % 94, 0);
  });
}

// Every character code in every colour pair, one after another: 8,192 text cells.
inline ScreenSnapshot EveryCode(int cols, int rows, int tileMode) {
  return Filled(cols, rows, tileMode, [cols](int line, int c) {
    const unsigned i = static_cast<unsigned>(line * cols + c) % 8192u;
    return Word(i % 256u, i / 256u);
  });
}

// cols x rows tiles holding every character and colour in no learnable order.
inline ScreenSnapshot RandomWords(int cols, int rows, int tileMode) {
  ScreenSnapshot s;
  s.cols = cols;
  s.rows = rows;
  s.displayType = kDisplayTypeXga;
  s.tileMode = tileMode;
  s.words.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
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

// A class of screen by name (blank, status, dense, every, random) at that size;
// cols == 0 when the name is none of them.
inline ScreenSnapshot ScreenOfClass(const std::string& name, int cols, int rows, int tileMode) {
  if (name == "blank") return Blank(cols, rows, tileMode);
  if (name == "status") return Status(cols, rows, tileMode);
  if (name == "dense") return DenseText(cols, rows, tileMode);
  if (name == "every") return EveryCode(cols, rows, tileMode);
  if (name == "random") return RandomWords(cols, rows, tileMode);
  return {};
}

struct Case {
  std::string name;
  ScreenSnapshot snap;
};

// 255 x 255 tiles of 16x32 holding every character and colour in no learnable order.
inline ScreenSnapshot RandomWords() { return RandomWords(255, 255, kTileMode32); }

// Every demo screen, the two large ones, then the dense classes in 16x16 tiles,
// small (40 x 30) and wide (255 columns, rows of 12,240 bytes at scale 1).
inline std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const board::DemoScreen& d : board::DemoScreens()) cases.push_back({d.name, FromReply(board::DemoReply(d))});
  cases.push_back({"text", LargestText()});
  cases.push_back({"random", RandomWords()});
  cases.push_back({"dense_40x30", DenseText(40, 30, kTileMode16)});
  cases.push_back({"dense_255x255", DenseText(255, 255, kTileMode16)});
  cases.push_back({"every_40x30", EveryCode(40, 30, kTileMode16)});
  cases.push_back({"every_255x64", EveryCode(255, 64, kTileMode16)});
  return cases;
}

// The earlier writer's PNG of image enlarged scale times, handed to out in
// pieces; false when libpng fails or out refuses. filters, libpng's row filters
// (PNG_ALL_FILTERS lets it choose one a row), makes a stronger reference.
inline bool ReferencePng(const RgbImage& image, int scale, const PngBytes& out, int filters = PNG_FILTER_NONE) {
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
  png_set_filter(png, 0, filters);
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
