// An animated PNG written as its frames come: each frame's image data goes out
// at once (the first frame's as IDAT, so a viewer that knows no animation shows
// it, the others as fdAT), and only the frame count, which the animation
// control chunk near the top of the file must hold, is written again at the end.
// Memory holds one frame's encoding work at a time, however long the animation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/raster/raster_surface.h"  // RgbImage

namespace quorlen1 {

// Where the file goes: bytes in order, and the rewrite of bytes already written
// at a byte offset from the file's start (the frame count). Each false stops
// the writing, which then fails.
struct ApngSink {
  std::function<bool(const std::uint8_t* data, std::size_t n)> write;
  std::function<bool(std::uint64_t offset, const std::uint8_t* data, std::size_t n)> rewrite;
};

class ApngWriter {
 public:
  explicit ApngWriter(ApngSink sink) : sink_(std::move(sink)) {}

  // Adds image, enlarged scale times, shown for delayMs (rounded to what a
  // frame's delay can say: milliseconds up to a minute, then coarser, up to
  // 65535 s). The first frame's enlarged size is the animation's: a later
  // image of another size is drawn at its top left, cropped, the rest in the
  // dialog's face colour. False, with *error, when the sink refuses bytes,
  // the encoding fails, or a side would exceed PNG's limit.
  bool AddFrame(const RgbImage& image, int scale, std::uint32_t delayMs, std::string* error);

  // Ends the file and writes the frame count into it. False, with *error,
  // when no frame was added (a PNG needs one) or the sink fails.
  bool Finish(std::string* error);

  std::uint32_t frames() const { return frames_; }

 private:
  bool Chunk(const char type[4], const std::uint8_t* data, std::size_t n);
  bool Start(std::int32_t width, std::int32_t height);

  ApngSink sink_;
  std::int32_t width_ = 0, height_ = 0;  // the animation's size, once the first frame came
  std::uint32_t frames_ = 0;
  std::uint32_t sequence_ = 0;  // fcTL and fdAT chunks count together
  bool failed_ = false;
};

// A frame delay as PNG's fraction num / den seconds (both 16 bits), the finest
// that holds ms: thousandths up to 65.535 s, then hundredths, tenths, seconds.
void ApngDelay(std::uint32_t ms, std::uint16_t* num, std::uint16_t* den);

}  // namespace quorlen1
