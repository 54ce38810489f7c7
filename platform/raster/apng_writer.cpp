/*
 * Writes an animated PNG frame by frame to a sink that can also overwrite earlier bytes. The first
 * AddFrame writes the header and fixes the canvas size; later frames are cropped or padded to it.
 * Finish ends the file and puts the real frame count over the placeholder. A failed write sets
 * failed_, after which AddFrame and Finish refuse to go on, since the file is already broken.
 */
#include "platform/raster/apng_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/raster/png_stream.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The animation control chunk's place: after the signature and IHDR's 12 + 13 bytes.
constexpr std::uint64_t kActlOffset = 8 + 25;

// PNG stores numbers with the high byte first: 0x01020304 becomes 01 02 03 04 on any machine.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// A whole chunk: length, type, data, CRC of type and data.
std::vector<std::uint8_t> ChunkBytes(const char type[4], const std::uint8_t* data, std::size_t n) {
  // The 12 extra bytes are 4 each for length, type and CRC. The length field counts only the data.
  std::vector<std::uint8_t> out(12 + n);
  Put32(out.data(), static_cast<std::uint32_t>(n));
  std::memcpy(out.data() + 4, type, 4);
  if (n > 0) std::memcpy(out.data() + 8, data, n);
  const uLong crc = crc32(0L, out.data() + 4, static_cast<uInt>(4 + n));
  Put32(out.data() + 8 + n, static_cast<std::uint32_t>(crc));
  return out;
}

// The chunk is 20 bytes whatever the count, so Finish can overwrite the first one exactly without
// shifting what follows.
std::vector<std::uint8_t> Actl(std::uint32_t frames) {
  std::uint8_t data[8];
  Put32(data, frames);
  Put32(data + 4, 0);  // play for ever
  return ChunkBytes("acTL", data, sizeof data);
}

}  // namespace

void ApngDelay(std::uint32_t ms, std::uint16_t* num, std::uint16_t* den) {
  std::uint64_t n = ms;  // rounded below, where + 5 must not wrap
  std::uint32_t d = 1000;
  // Gives up precision until the numerator fits 16 bits: 100000 ms becomes 10000/100, still 100
  // seconds. At a denominator of 1 nothing is left to trade, so longer delays are cut to 65535
  // seconds.
  while (n > 0xFFFF && d > 1) {
    n = (n + 5) / 10;
    d /= 10;
  }
  *num = static_cast<std::uint16_t>(std::min<std::uint64_t>(n, 0xFFFF));
  *den = static_cast<std::uint16_t>(d);
}

bool ApngWriter::Chunk(const char type[4], const std::uint8_t* data, std::size_t n) {
  const std::vector<std::uint8_t> bytes = ChunkBytes(type, data, n);
  if (!failed_ && !sink_.write(bytes.data(), bytes.size())) failed_ = true;
  return !failed_;
}

// IHDR must come straight after the signature and acTL straight after IHDR, because kActlOffset
// counts on exactly that layout.
bool ApngWriter::Start(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
  if (!sink_.write(kSignature, sizeof kSignature)) return !(failed_ = true);
  std::uint8_t ihdr[13] = {};
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr + 4, static_cast<std::uint32_t>(height));
  // The bytes after these two stay 0: standard compression and filtering, no interlacing.
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  if (!Chunk("IHDR", ihdr, sizeof ihdr)) return false;
  // The count is not known yet: Finish writes it over this one.
  const std::vector<std::uint8_t> actl = Actl(0);
  if (!sink_.write(actl.data(), actl.size())) failed_ = true;
  return !failed_;
}

bool ApngWriter::AddFrame(const RgbImage& image, int scale, std::uint32_t delayMs, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (failed_) return fail("APNG: an earlier write failed");
  if (image.width <= 0 || image.height <= 0) return fail("APNG: empty picture");
  // Widened to 64 bits before multiplying, so a huge scale cannot overflow int and slip under the
  // limit.
  if (scale < 1 || std::int64_t{image.width} * scale > kPngSideLimit ||
      std::int64_t{image.height} * scale > kPngSideLimit) {
    return fail("APNG: picture too large at this scale");
  }
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t shownWidth = static_cast<std::size_t>(image.width) * s;
  const std::size_t shownHeight = static_cast<std::size_t>(image.height) * s;
  // Runs once only: any failure after this point sets failed_, so a retry with frames_ still 0 is
  // turned away above.
  if (frames_ == 0 && !Start(static_cast<std::int32_t>(shownWidth), static_cast<std::int32_t>(shownHeight))) {
    return fail("APNG: write failed");
  }

  std::uint8_t fctl[26] = {};
  // One counter numbers both fcTL and fdAT chunks in file order. The first frame takes 0 for its
  // fcTL and none for its IDAT, so the second starts at 1 and its first fdAT is 2.
  Put32(fctl, sequence_++);
  Put32(fctl + 4, static_cast<std::uint32_t>(width_));
  Put32(fctl + 8, static_cast<std::uint32_t>(height_));
  // Offsets 0, 0; the frame replaces the whole canvas (dispose none, blend source).
  std::uint16_t num = 0, den = 0;
  ApngDelay(delayMs, &num, &den);
  Put16(fctl + 20, num);
  Put16(fctl + 22, den);
  if (!Chunk("fcTL", fctl, sizeof fctl)) return fail("APNG: write failed");

  const std::size_t width = static_cast<std::size_t>(width_);
  const std::size_t height = static_cast<std::size_t>(height_);
  const std::size_t srcStride = static_cast<std::size_t>(image.width) * 3u;
  const std::size_t copied = std::min(shownWidth, width);  // pixels of a row from the image
  const std::uint8_t* pixels = image.pixels.data();
  const std::uint8_t face[3] = {RedOf(kDialogFaceColor), GreenOf(kDialogFaceColor), BlueOf(kDialogFaceColor)};
  PngRows rows;
  rows.stride = width * 3u;
  rows.count = height;
  rows.row = [=](std::size_t r, std::uint8_t* buf) -> const std::uint8_t* {
    const std::uint8_t* src = pixels + (r / s) * srcStride;
    // With no scaling or padding the image's own row is handed out uncopied, so image must stay
    // alive until DeflatePngRows returns.
    if (s == 1 && shownWidth == width && r < shownHeight) return src;
    std::size_t x = 0;
    if (r < shownHeight) {
      // At scale 3, x from 0 to 2 repeats source pixel 0 and x from 3 to 5 pixel 1.
      for (; x < copied; ++x) std::memcpy(buf + 3 * x, src + 3 * (x / s), 3);
    }
    for (; x < width; ++x) std::memcpy(buf + 3 * x, face, 3);
    return buf;
  };
  // Within a source row's enlargement, or in the face colour below the image.
  rows.sameAsAbove = [=](std::size_t r) {
    // The first padding row follows an image row and so is not a repeat; the ones after it are.
    // Within the image at scale 3, rows 1 and 2 repeat row 0, and row 3 starts a new source row.
    if (r >= shownHeight) return r > shownHeight;
    return r % s != 0;
  };
  const bool first = frames_ == 0;
  std::vector<std::uint8_t> piece;
  const PngStreamPiece emit = [&](const std::uint8_t* data, std::size_t n) {
    // The first frame goes into ordinary IDAT chunks, so a viewer that knows nothing of animation
    // still shows it. Later frames use fdAT, which is the same data behind a sequence number.
    if (first) return Chunk("IDAT", data, n);
    piece.resize(4 + n);
    Put32(piece.data(), sequence_++);
    std::memcpy(piece.data() + 4, data, n);
    return Chunk("fdAT", piece.data(), piece.size());
  };
  std::string why;
  if (!DeflatePngRows(rows, emit, &why)) {
    // Set even if the sink itself did not fail, because this frame's fcTL is already written and
    // cannot be taken back.
    failed_ = true;
    return fail(why.empty() ? "APNG: write failed" : why);
  }
  ++frames_;
  return true;
}

bool ApngWriter::Finish(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (failed_) return fail("APNG: an earlier write failed");
  if (frames_ == 0) return fail("APNG: no frame");
  if (!Chunk("IEND", nullptr, 0)) return fail("APNG: write failed");
  const std::vector<std::uint8_t> actl = Actl(frames_);
  // Comes after IEND, so the count is filled in only once the rest of the file is complete.
  if (!sink_.rewrite(kActlOffset, actl.data(), actl.size())) {
    failed_ = true;
    return fail("APNG: cannot write the frame count");
  }
  return true;
}

}  // namespace quorlen1
