// The block walker that lets a whole deflate stream from a one-shot compressor
// be continued: streams of every block type, from both compressors at several
// levels, are opened and joined to another and must inflate to both inputs;
// damaged streams are refused.
#include "platform/raster/deflate_blocks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorlen1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like bytes (lines that recur with changes), random bytes, or zeros.
Bytes Sample(const std::string& kind, std::size_t n) {
  Bytes out(n, 0);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run and platform. The top
    // bits are the ones used below, as the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    if (kind == "random") out[i] = static_cast<std::uint8_t>(x >> 24);
    // Steps of 7 through 20 letters visit them all before repeating, and i / 97 shifts the phase
    // every 97 bytes. When the top three bits of x are zero, about one time in eight, the letter's
    // lowest bit is flipped, which breaks up long matches.
    if (kind == "text") out[i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + i / 97) % 20] ^ ((x >> 29) == 0));
  }
  return out;
}

// Compresses in one call to a raw deflate stream. libdeflate returns 0 when the output does not
// fit, which would come back as an empty vector.
Bytes WithLibdeflate(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + kDeflateOpenSpare);
  const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

// zlib's raw deflate; flushEvery > 0 ends a block after so many bytes of input.
Bytes WithZlib(const Bytes& in, int level, int strategy, std::size_t flushEvery = 0) {
  // Window bits of -15 mean a 32 KiB window and raw deflate, without the zlib header and checksum.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound allows for a single finishing call, so each early block end gets 64 bytes more:
  // 200000 bytes flushed every 7777 add 64 * 26 = 1664.
  Bytes out(deflateBound(&z, in.size()) + 64 * (1 + (flushEvery ? in.size() / flushEvery : 0)));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  // The body runs once even for empty input, which still needs the Z_FINISH call to write its
  // final block.
  do {
    const std::size_t take = flushEvery ? std::min(flushEvery, in.size() - at) : in.size() - at;
    z.next_in = const_cast<Bytef*>(in.data() + at);
    z.avail_in = static_cast<uInt>(take);
    at += take;
    // Z_BLOCK ends the current block without padding to a byte, so later blocks can start at any
    // bit; the last piece goes in with Z_FINISH.
    EXPECT_NE(deflate(&z, at == in.size() ? Z_FINISH : Z_BLOCK), Z_STREAM_ERROR);
  } while (at < in.size());
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Inflates a raw stream; "" and the bytes when it is whole and nothing follows it.
std::string Inflate(const Bytes& stream, Bytes* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return "inflateInit2";
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  Bytes chunk(1 << 16);
  int rc = Z_OK;
  // A stream without a final block ends the loop too: once the input is used up and nothing more
  // comes out, inflate returns Z_BUF_ERROR. The bytes decoded until then are already in out.
  while (rc == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  }
  // Input left over after the final block is read before inflateEnd and reported as an error, so a
  // joined stream passes only if its first part no longer ends it.
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return "inflate: " + std::to_string(rc);
  if (left != 0) return std::to_string(left) + " bytes after the final block";
  return "";
}

// Everything but a final block: a sync flush ends the stream on a byte.
Bytes SyncFlushed(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The flush closes the data with an empty stored block that is not marked final.
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Bit 0 of a block header is the final flag and bits 1 and 2 are the type: a first byte of 0x03
// gives 1, fixed codes. An empty stream throws from at().
int FirstBlockType(const Bytes& stream) { return (stream.at(0) >> 1) & 3; }

// Each stream is walked to find its end, opened, then inflated alone and again with a second
// stream appended. The first block's type is checked as well, so a case cannot quietly stop
// covering the type it stands for.
TEST(DeflateBlocks, OpenedStreamsOfEveryBlockTypeContinueIntoTheNext) {
  struct Case {
    const char* name;
    std::string kind;
    std::size_t size;
    int blockType;  // of the first block: 0 stored, 1 fixed, 2 dynamic
    Bytes (*make)(const Bytes&);
  };
  const Case cases[] = {
      {"libdeflate 0, stored blocks", "random", 200000, 0, [](const Bytes& in) { return WithLibdeflate(in, 0); }},
      {"libdeflate 1, text", "text", 300000, 2, [](const Bytes& in) { return WithLibdeflate(in, 1); }},
      {"libdeflate 3, text", "text", 300000, 2, [](const Bytes& in) { return WithLibdeflate(in, 3); }},
      {"libdeflate 5, many blocks", "text", 1500000, 2, [](const Bytes& in) { return WithLibdeflate(in, 5); }},
      {"libdeflate 12, zeros", "zeros", 100000, 2, [](const Bytes& in) { return WithLibdeflate(in, 12); }},
      {"libdeflate 6, random", "random", 50000, 0, [](const Bytes& in) { return WithLibdeflate(in, 6); }},
      {"libdeflate 6, three bytes, stored", "text", 3, 0, [](const Bytes& in) { return WithLibdeflate(in, 6); }},
      {"zlib 0, stored blocks", "text", 150000, 0, [](const Bytes& in) { return WithZlib(in, 0, Z_DEFAULT_STRATEGY); }},
      {"zlib 1, text", "text", 200000, 2, [](const Bytes& in) { return WithZlib(in, 1, Z_DEFAULT_STRATEGY); }},
      {"zlib 6, text", "text", 200000, 2, [](const Bytes& in) { return WithZlib(in, 6, Z_DEFAULT_STRATEGY); }},
      {"zlib 9, text in blocks", "text", 200000, 2,
       [](const Bytes& in) { return WithZlib(in, 9, Z_DEFAULT_STRATEGY, 7777); }},
      {"zlib 9, codes only, text", "text", 100000, 2, [](const Bytes& in) { return WithZlib(in, 9, Z_HUFFMAN_ONLY); }},
      {"zlib 6, fixed codes", "text", 100000, 1, [](const Bytes& in) { return WithZlib(in, 6, Z_FIXED); }},
      {"zlib 1, run lengths of zeros", "zeros", 100000, 2, [](const Bytes& in) { return WithZlib(in, 1, Z_RLE); }},
      {"zlib 6, codes only, random so stored", "random", 100000, 0, [](const Bytes& in) { return WithZlib(in, 6, Z_HUFFMAN_ONLY); }},
      {"zlib 6, empty, fixed codes", "text", 0, 1, [](const Bytes& in) { return WithZlib(in, 6, Z_DEFAULT_STRATEGY); }},
  };
  const Bytes next = Sample("text", 5000);
  // Compressed by itself, so its matches reach back only within its own data and it stays valid
  // behind any other stream. Its final block ends the joined one.
  const Bytes nextStream = WithLibdeflate(next, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = Sample(c.kind, c.size);
    Bytes stream = c.make(in);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(FirstBlockType(stream), c.blockType);
    DeflateEnd end;
    ASSERT_TRUE(FindDeflateEnd(stream.data(), stream.size(), &end));
    // endBit counts bits and the last byte may be partly used, so it is rounded up: 17 bits take 3
    // bytes.
    EXPECT_EQ((end.endBit + 7) / 8, stream.size());
    EXPECT_LT(end.finalHeaderBit, end.endBit);
    // The bit found must be the final flag, set. Bit 19, for instance, is bit 3 of byte 2.
    EXPECT_EQ((stream[end.finalHeaderBit / 8] >> (end.finalHeaderBit % 8)) & 1, 1);
    const std::size_t n = stream.size();
    // Opening works in place and lengthens the stream, so the spare room must exist beforehand,
    // while the length passed stays n.
    stream.resize(n + kDeflateOpenSpare);
    const std::size_t opened = OpenDeflateStream(stream.data(), n);
    ASSERT_GT(opened, n);
    stream.resize(opened);
    // Opened, the stream is not whole any more; another stream may follow it.
    Bytes alone;
    EXPECT_NE(Inflate(stream, &alone), "");
    EXPECT_TRUE(alone == in) << "the opened stream alone holds " << alone.size() << " of " << in.size() << " bytes";
    // Appending whole bytes works only if the opened stream ends on a byte boundary; otherwise the
    // next header would be read from padding bits.
    stream.insert(stream.end(), nextStream.begin(), nextStream.end());
    Bytes joined;
    ASSERT_EQ(Inflate(stream, &joined), "");
    Bytes both = in;
    both.insert(both.end(), next.begin(), next.end());
    EXPECT_TRUE(joined == both) << joined.size() << " bytes of " << both.size();
  }
}

// Bits least significant first; Huffman codes most significant bit first.
struct BitWriter {
  Bytes bytes;
  std::size_t bit = 0;
  // Appends the low n bits of value, starting a new zero byte at every eighth bit. Put(1, 1) and
  // then Put(3, 2) leave the byte 0x07.
  void Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit % 8 == 0) bytes.push_back(0);
      bytes.back() = static_cast<std::uint8_t>(bytes.back() | (((value >> i) & 1u) << (bit % 8)));
    }
  }
  void PutCode(std::uint32_t code, int n) {
    // Put keeps only the lowest bit of what it is given, so the shifted code needs no mask.
    for (int i = n - 1; i >= 0; --i) Put(code >> i, 1);
  }
};

TEST(DeflateBlocks, DamagedStreamsAreRefused) {
  const Bytes good = WithLibdeflate(Sample("text", 100000), 6);
  // Level 0 gives one stored block: a header byte, then the length 1000 as E8 03 and its
  // complement as 17 FC, then the data. Flipping a bit of byte 3 breaks the complement, and
  // cutting 10 bytes leaves 990 where 1000 are promised.
  const Bytes stored = WithZlib(Sample("text", 1000), 0, Z_DEFAULT_STRATEGY);
  auto edited = [](Bytes b, std::size_t at, std::uint8_t xorWith) {
    b.at(at) ^= xorWith;
    return b;
  };
  BitWriter reserved;  // a final block of the reserved type
  reserved.Put(1, 1);
  reserved.Put(3, 2);
  BitWriter tooFar;  // fixed codes: a match of three at distance one, first of all
  tooFar.Put(1, 1);
  tooFar.Put(1, 2);
  // In the fixed code, end of block (256) is seven zero bits, so 257 is 0000001. It means length 3
  // with no extra bits.
  tooFar.PutCode(1, 7);  // length symbol 257
  tooFar.PutCode(0, 5);  // distance code 0
  tooFar.PutCode(0, 7);  // end of block
  BitWriter oversubscribed;  // dynamic: four code-length codes, all one bit long
  oversubscribed.Put(1, 1);
  oversubscribed.Put(2, 2);
  // The three zero fields stand for their minimum counts: 257 literal and length codes, 1 distance
  // code and 4 code-length codes.
  oversubscribed.Put(0, 5);
  oversubscribed.Put(0, 5);
  oversubscribed.Put(0, 4);
  // Two one-bit codes already use up the whole code space, so four of them claim it twice.
  for (int i = 0; i < 4; ++i) oversubscribed.Put(1, 3);
  oversubscribed.Put(0, 16);
  BitWriter lateSymbol;  // fixed codes: literal symbol 286, which no block may hold
  lateSymbol.Put(1, 1);
  lateSymbol.Put(1, 2);
  // Symbols 280 to 287 have eight-bit fixed codes from 0xC0 upward, so 286 is 0xC0 + 6. The fixed
  // code can spell it, though it has no meaning as a length.
  lateSymbol.PutCode(0xC6, 8);
  lateSymbol.PutCode(0, 7);
  struct Case {
    const char* name;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"cut one byte short", Bytes(good.begin(), good.end() - 1)},
      {"cut to half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"a byte after the final block", [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
      {"no final block", SyncFlushed(Sample("text", 1000))},
      {"a stored length whose complement is wrong", edited(stored, 3, 0x01)},
      {"a stored block longer than the stream", Bytes(stored.begin(), stored.end() - 10)},
      {"reserved block type", reserved.bytes},
      {"a distance before the start", tooFar.bytes},
      {"an over-subscribed code", oversubscribed.bytes},
      {"a symbol past the alphabet", lateSymbol.bytes},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.stream;
    DeflateEnd end;
    EXPECT_FALSE(FindDeflateEnd(stream.data(), stream.size(), &end));
    stream.resize(stream.size() + kDeflateOpenSpare);
    // Refusal is reported as 0, which cannot be mistaken for success, since an opened stream is
    // longer than its input. The spare room is there, so its absence is not the cause.
    EXPECT_EQ(OpenDeflateStream(stream.data(), stream.size() - kDeflateOpenSpare), 0u);
  }
}

}  // namespace
}  // namespace quorlen1
