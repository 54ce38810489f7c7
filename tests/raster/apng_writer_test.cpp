// The animated PNG writer: each frame, taken out of the file as a PNG of its
// own and decoded by libpng, is its image as enlarged and set on the first
// frame's canvas; the counts, the sequence and the delays are as the format
// says; a sink that fails fails the writing.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/raster/apng_writer.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

// One parsed chunk: type holds the four letters and data the payload alone, without length, type
// or CRC.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Reads four bytes as a big-endian number, the order PNG uses: 00 00 01 2C gives 300. The caller
// must have four bytes at p.
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks after the signature, each CRC checked.
std::vector<Chunk> Chunks(const std::vector<std::uint8_t>& file) {
  std::vector<Chunk> out;
  EXPECT_GE(file.size(), 8u);
  std::size_t at = 8;
  // A chunk costs 12 bytes besides its payload (length, type, CRC), so fewer than 12 left cannot
  // be one; such a rest leaves at short of the file's size and fails the check after the loop.
  while (at + 12 <= file.size()) {
    const std::uint32_t n = Get32(&file[at]);
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
            std::vector<std::uint8_t>(&file[at + 8], &file[at + 8] + n)};
    // The CRC covers the type and the payload but not the length, hence the start at + 4 and the
    // count 4 + n.
    const uLong crc = crc32(0L, &file[at + 4], 4 + n);
    EXPECT_EQ(Get32(&file[at + 8 + n]), static_cast<std::uint32_t>(crc)) << c.type;
    out.push_back(std::move(c));
    at += 12 + n;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

// Appends one chunk in the layout Chunks reads: big-endian length, type, payload, then the CRC
// over type and payload. With n at 0 data may be null, as for IEND.
void PutChunk(std::vector<std::uint8_t>* out, const char* type, const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> c(12 + n);
  c[0] = static_cast<std::uint8_t>(n >> 24), c[1] = static_cast<std::uint8_t>(n >> 16);
  c[2] = static_cast<std::uint8_t>(n >> 8), c[3] = static_cast<std::uint8_t>(n);
  std::memcpy(&c[4], type, 4);
  if (n > 0) std::memcpy(&c[8], data, n);
  const uLong crc = crc32(0L, &c[4], static_cast<uInt>(4 + n));
  for (std::size_t i = 0; i < 4; ++i) c[8 + n + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  out->insert(out->end(), c.begin(), c.end());
}

// Frame k as a still PNG: the signature, IHDR, the frame's data as IDAT, IEND.
std::vector<std::uint8_t> StillOf(const std::vector<Chunk>& chunks, int k) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The file's own IHDR serves for every frame because each frame covers the whole canvas, which
  // the test checks in the fcTL sizes.
  PutChunk(&png, "IHDR", chunks[0].data.data(), chunks[0].data.size());
  // Starts at -1 so that the first fcTL opens frame 0; IHDR and acTL come before it and belong to
  // no frame.
  int frame = -1;
  for (const Chunk& c : chunks) {
    if (c.type == "fcTL") ++frame;
    if (frame != k) continue;
    if (c.type == "IDAT") PutChunk(&png, "IDAT", c.data.data(), c.data.size());
    // An fdAT payload is a four-byte sequence number followed by what an IDAT would hold, so the
    // number is dropped.
    if (c.type == "fdAT") PutChunk(&png, "IDAT", c.data.data() + 4, c.data.size() - 4);
  }
  PutChunk(&png, "IEND", nullptr, 0);
  return png;
}

// Decodes with libpng's simplified interface. The output format is set after the header is read,
// since that call fills in the image's own format; a row stride of 0 means rows packed without
// padding.
RgbImage Decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_RGB;
  RgbImage out(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) << image.message;
  return out;
}

// Bytes that vary with position and seed, so a shifted, swapped or repeated frame compares
// unequal. With seed 0, byte 7 is 259 + 13 = 272, kept as 16.
RgbImage Pattern(std::int32_t w, std::int32_t h, int seed) {
  RgbImage image(w, h);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(seed) * 101 + (i / 7) * 13);
  }
  return image;
}

// What frame `image` should show on a canvas w x h: enlarged, at the top left,
// cropped, the rest in the face colour.
RgbImage OnCanvas(const RgbImage& image, int scale, std::int32_t w, std::int32_t h) {
  RgbImage out(w, h);
  // The bounds crop a larger image and leave the canvas as constructed around a smaller one: on a
  // 12 x 8 canvas at scale 2, a 3 x 2 image fills 6 x 4, and a 9 x 7 one, 18 x 14 enlarged, is cut
  // to 12 x 8.
  for (std::int32_t y = 0; y < h && y < image.height * scale; ++y) {
    for (std::int32_t x = 0; x < w && x < image.width * scale; ++x) {
      const auto at = [](std::int32_t row, std::int32_t width, std::int32_t col) {
        return (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col)) * 3;
      };
      // Integer division repeats each source pixel: at scale 3, columns 0 to 2 all read source
      // column 0.
      std::memcpy(&out.pixels[at(y, w, x)], &image.pixels[at(y / scale, image.width, x / scale)], 3);
    }
  }
  return out;
}

// A file in memory whose appends and rewrites can be made to fail separately. The sink's functions
// hold this object's address, so it must stay in place while a writer uses them.
struct Memory {
  std::vector<std::uint8_t> bytes;
  bool refuseWrite = false, refuseRewrite = false;
  ApngSink Sink() {
    return ApngSink{[this](const std::uint8_t* d, std::size_t n) {
                      if (refuseWrite) return false;
                      bytes.insert(bytes.end(), d, d + n);
                      return true;
                    },
                    [this](std::uint64_t at, const std::uint8_t* d, std::size_t n) {
                      // A rewrite may only replace bytes already written; one that would run past
                      // the end fails instead of growing the file.
                      if (refuseRewrite || at + n > bytes.size()) return false;
                      std::memcpy(&bytes[at], d, n);
                      return true;
                    }};
  }
};

TEST(ApngWriter, EachFrameDecodesToItsImageOnTheFirstFramesCanvas) {
  struct Case {
    const char* what;
    int scale;
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;  // the frames' images
  };
  const Case cases[] = {
      {"one frame", 1, {{5, 3}}},
      {"frames of one size", 1, {{5, 3}, {5, 3}, {5, 3}}},
      {"enlarged", 3, {{4, 2}, {4, 2}}},
      {"a smaller, then a larger image", 2, {{6, 4}, {3, 2}, {9, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory file;
    ApngWriter writer(file.Sink());
    std::vector<RgbImage> images;
    std::string why;
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
      images.push_back(Pattern(c.sizes[k].first, c.sizes[k].second, static_cast<int>(k)));
      // Each frame gets a delay of its own (100, 200, 300 ms), so the fcTL check below notices
      // delays that change places.
      ASSERT_TRUE(writer.AddFrame(images.back(), c.scale, 100 * static_cast<std::uint32_t>(k + 1), &why)) << why;
    }
    ASSERT_TRUE(writer.Finish(&why)) << why;
    const std::vector<Chunk> chunks = Chunks(file.bytes);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "acTL");
    EXPECT_EQ(chunks.back().type, "IEND");
    const std::int32_t w = c.sizes[0].first * c.scale, h = c.sizes[0].second * c.scale;
    EXPECT_EQ(Get32(&chunks[0].data[0]), static_cast<std::uint32_t>(w));
    EXPECT_EQ(Get32(&chunks[0].data[4]), static_cast<std::uint32_t>(h));
    EXPECT_EQ(Get32(&chunks[1].data[0]), c.sizes.size());  // written at the end
    EXPECT_EQ(writer.frames(), c.sizes.size());
    // fcTL and fdAT share one count in file order, and IDAT has no number. Two frames with one
    // data chunk each number fcTL 0, fcTL 1, fdAT 2.
    std::uint32_t sequence = 0;
    int frame = -1;
    for (const Chunk& ch : chunks) {
      if (ch.type == "fcTL" || ch.type == "fdAT") {
        EXPECT_EQ(Get32(ch.data.data()), sequence++);
      }
      if (ch.type == "fcTL") {
        ++frame;
        EXPECT_EQ(Get32(&ch.data[4]), static_cast<std::uint32_t>(w));
        EXPECT_EQ(Get32(&ch.data[8]), static_cast<std::uint32_t>(h));
        // Bytes 20 to 23 hold the delay as two 16-bit big-endian numbers, numerator then
        // denominator; these short delays all stay in thousandths.
        EXPECT_EQ(ch.data[20] << 8 | ch.data[21], 100 * (frame + 1));
        EXPECT_EQ(ch.data[22] << 8 | ch.data[23], 1000);
      }
      if (ch.type == "IDAT") {
        EXPECT_EQ(frame, 0) << "only the first frame is IDAT";
      }
      if (ch.type == "fdAT") {
        EXPECT_GT(frame, 0);
      }
    }
    for (std::size_t k = 0; k < images.size(); ++k) {
      EXPECT_TRUE(Decode(StillOf(chunks, static_cast<int>(k))) == OnCanvas(images[k], c.scale, w, h))
          << "frame " << k;
    }
  }
}

TEST(ApngWriter, ADelayIsTheFinestFractionThatHoldsIt) {
  struct Case {
    std::uint32_t ms;
    std::uint16_t num, den;
  };
  // The numerator has 16 bits, so the unit coarsens as the delay grows: 65536 ms is too many
  // thousandths and becomes 6553.6 hundredths, rounded to 6554. 6553600 ms is 65536 tenths, one
  // too many, so it becomes 6554 whole seconds. Past 65535 seconds the value stays at that limit.
  const Case cases[] = {
      {0, 0, 1000},        {1, 1, 1000},         {65535, 65535, 1000}, {65536, 6554, 100},
      {700000, 7000, 10},  {6553500, 65535, 10}, {6553600, 6554, 1},   {0xFFFFFFFFu, 65535, 1},
  };
  for (const Case& c : cases) {
    std::uint16_t num = 0, den = 0;
    ApngDelay(c.ms, &num, &den);
    EXPECT_EQ(num, c.num) << c.ms;
    EXPECT_EQ(den, c.den) << c.ms;
  }
}

TEST(ApngWriter, NoFrameOrAFailingSinkIsAFailure) {
  std::string why;
  {
    Memory file;
    ApngWriter writer(file.Sink());
    // Finishing without a frame fails and leaves the sink untouched, with not even a signature
    // written.
    EXPECT_FALSE(writer.Finish(&why));
    EXPECT_TRUE(file.bytes.empty());
  }
  {
    Memory file;
    file.refuseWrite = true;
    ApngWriter writer(file.Sink());
    EXPECT_FALSE(writer.AddFrame(Pattern(2, 2, 0), 1, 10, &why));
    EXPECT_FALSE(writer.Finish(&why)) << "a file that lost bytes is never ended as whole";
  }
  {
    Memory file;
    file.refuseRewrite = true;
    ApngWriter writer(file.Sink());
    // Adding a frame needs only appends, so it succeeds here; Finish fails because the frame count
    // in acTL is put in by a rewrite.
    ASSERT_TRUE(writer.AddFrame(Pattern(2, 2, 0), 1, 10, &why)) << why;
    EXPECT_FALSE(writer.Finish(&why));
  }
  {
    Memory file;
    ApngWriter writer(file.Sink());
    // Arguments that cannot make a frame are refused through the return value: a scale above the
    // largest, then an image without pixels.
    EXPECT_FALSE(writer.AddFrame(Pattern(2, 2, 0), kLargestScale + 1000000, 10, &why));
    EXPECT_FALSE(writer.AddFrame(RgbImage(), 1, 10, &why));
  }
}

}  // namespace
}  // namespace quorlen1
