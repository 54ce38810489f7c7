// The blocks of a raw deflate stream, walked without making its output: enough
// to find where its final block starts and where the stream ends, so that a
// whole stream made by a one-shot compressor can be continued by another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlen1 {

struct DeflateEnd {
  std::size_t finalHeaderBit = 0;  // the final block's BFINAL bit, counted from bit 0 of byte 0
  std::size_t endBit = 0;          // the first bit after the final block
};

// Walks the n bytes of one whole raw deflate stream. False when the stream is
// damaged: a reserved block type or code, a code over-subscribed or without an
// end of block, a distance before the stream's start, a stored length whose
// complement does not match, a stream that runs past n, or bytes after the
// byte its final block ends in.
bool FindDeflateEnd(const std::uint8_t* data, std::size_t n, DeflateEnd* end);

// Turns one whole raw deflate stream into the front of a longer one: the final
// block made non-final and an empty stored block after it, so that the stream
// ends on a byte boundary and another may follow. data holds n bytes and room
// for kDeflateOpenSpare more. Returns the new length; 0 when the stream is damaged.
constexpr std::size_t kDeflateOpenSpare = 5;
std::size_t OpenDeflateStream(std::uint8_t* data, std::size_t n);

}  // namespace quorlen1
