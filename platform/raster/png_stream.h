// The image data of an 8-bit RGB PNG: the zlib stream of its filtered rows, made
// in strips on several threads and handed out in order as IDAT chunk contents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorlen1 {

struct PngRows {
  std::size_t stride = 0;  // bytes of pixels in a row
  std::size_t count = 0;   // rows
  // Row r's pixels: a pointer to them, or to buf (stride bytes, the caller's own
  // for this call) after filling it. Called from several threads at once.
  std::function<const std::uint8_t*(std::size_t r, std::uint8_t* buf)> row;
  // Whether row r (r >= 1) holds the same pixels as row r - 1. Called from
  // several threads at once.
  std::function<bool(std::size_t r)> sameAsAbove;
};

// Takes the next piece of the zlib stream; false stops the encoding, which then fails.
using PngStreamPiece = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// Filters and deflates rows into one zlib stream, the first piece starting with
// its header and the last ending with its checksum. A row that repeats the one
// above is filtered "Up" (all zeros); the others of a strip of rows are either
// each "Sub", "Up" or "Paeth" for run-length coding, or all unfiltered for
// zlib's matching, whichever compresses smaller (in a picture of many strips,
// whichever did on a probe strip before them). The bytes depend
// only on the rows, never on the number of threads. False, with *error set, when zlib fails,
// memory runs out or emit refuses a piece (then *error is left alone).
bool DeflatePngRows(const PngRows& rows, const PngStreamPiece& emit, std::string* error);

}  // namespace quorlen1
