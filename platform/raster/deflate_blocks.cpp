// A deflate block walker: block headers, code tables and symbols are decoded,
// lengths and distances skipped, nothing is copied.
#include "platform/raster/deflate_blocks.h"

#include <cstring>

namespace quorlen1 {
namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

// Reads bits least significant first, as deflate packs them; past the end it
// reads zeros, and Overrun() tells.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t n) : data_(data), n_(n) {}
  // The next k bits (k <= 56), not consumed.
  std::uint64_t Peek(int k) const {
    const std::size_t byte = pos_ >> 3;
    std::uint64_t word = 0;
    if (byte + 8 <= n_) {
      word = Load(data_ + byte);
    } else {
      for (std::size_t i = 0; i < 8 && byte + i < n_; ++i) word |= std::uint64_t{data_[byte + i]} << (8 * i);
    }
    return (word >> (pos_ & 7)) & ((std::uint64_t{1} << k) - 1);
  }
  // Eight whole bytes left from the current one: Word() may be used.
  bool Roomy() const { return (pos_ >> 3) + 8 <= n_; }
  // At least 57 bits from the current one, when Roomy().
  std::uint64_t Word() const {
    return Load(data_ + (pos_ >> 3)) >> (pos_ & 7);
  }
  void Skip(int k) { pos_ += static_cast<std::size_t>(k); }
  std::uint32_t Take(int k) {
    const auto v = static_cast<std::uint32_t>(Peek(k));
    Skip(k);
    return v;
  }
  void Align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
  std::size_t Pos() const { return pos_; }
  bool Overrun() const { return pos_ > 8 * n_; }

 private:
  // Eight bytes, the first the lowest, on any host (compilers make it one load).
  static std::uint64_t Load(const std::uint8_t* p) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    return word;
  }
  const std::uint8_t* data_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// A canonical code: a table of the next kFastBits bits for short codes, and the
// counts and sorted symbols for the rest.
class Code {
 public:
  // False when the lengths over-subscribe the code.
  bool Build(const std::uint8_t* lengths, int symbols) {
    std::memset(count_, 0, sizeof count_);
    for (int s = 0; s < symbols; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = 2 * left - count_[len];
      if (left < 0) return false;
    }
    int offset[kMaxBits + 2] = {};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count_[len];
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) symbol_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    std::memset(fast_, 0, sizeof fast_);
    // Canonical codes in order of length, then symbol; short ones fill the table
    // at their bit-reversed value.
    std::uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
        if (len > kFastBits) continue;
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const auto entry = static_cast<std::uint16_t>((symbol_[index] << 4) | len);
        for (std::uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len) fast_[fill] = entry;
      }
      code <<= 1;
    }
    return true;
  }
  // The table's entry for the next bits: symbol << 4 | length, 0 for a code
  // longer than the table holds or not assigned.
  std::uint16_t Fast(std::uint64_t bits) const { return fast_[bits & ((1u << kFastBits) - 1)]; }
  // The next symbol; -1 for a code that is not assigned.
  int Decode(BitReader& in) const {
    const std::uint16_t entry = fast_[in.Peek(kFastBits)];
    if (entry != 0) {
      in.Skip(entry & 15);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(in.Take(1));
      const int count = count_[len];
      if (code - count < first) return symbol_[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  int count_[kMaxBits + 1] = {};
  std::uint16_t symbol_[288] = {};
  std::uint16_t fast_[1u << kFastBits] = {};
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Symbols of a compressed block up to its end. produced counts the stream's
// output so far, which a distance may not reach before.
bool SkipSymbols(BitReader& in, const Code& lit, const Code& dist, std::size_t& produced) {
  for (;;) {
    // Most symbols, with their extra bits and distance, lie in one word read
    // once: at most 10 + 5 + 10 + 13 bits of the 57 it holds.
    if (in.Roomy()) {
      const std::uint64_t w = in.Word();
      const std::uint16_t entry = lit.Fast(w);
      if (entry != 0) {
        int used = entry & 15;
        const int sym = entry >> 4;
        if (sym < 256) {
          in.Skip(used);
          ++produced;
          continue;
        }
        if (sym == 256) {
          in.Skip(used);
          return true;
        }
        if (sym > 285) return false;
        const int l = sym - 257;
        const std::size_t length = kLengthBase[l] + ((w >> used) & ((1u << kLengthExtra[l]) - 1));
        used += kLengthExtra[l];
        const std::uint16_t d = dist.Fast(w >> used);
        if (d != 0 && (d >> 4) < 30) {
          used += d & 15;
          const int dc = d >> 4;
          const std::size_t distance = kDistBase[dc] + ((w >> used) & ((1u << kDistExtra[dc]) - 1));
          used += kDistExtra[dc];
          in.Skip(used);
          if (distance > produced) return false;
          produced += length;
          continue;
        }
      }
    }
    const int sym = lit.Decode(in);
    if (in.Overrun() || sym < 0) return false;
    if (sym < 256) {
      ++produced;
      continue;
    }
    if (sym == 256) return true;
    if (sym > 285) return false;
    const int l = sym - 257;
    const std::size_t length = kLengthBase[l] + in.Take(kLengthExtra[l]);
    const int d = dist.Decode(in);
    if (d < 0 || d >= 30) return false;
    const std::size_t distance = kDistBase[d] + in.Take(kDistExtra[d]);
    if (in.Overrun() || distance > produced) return false;
    produced += length;
  }
}

struct FixedCodes {
  Code lit, dist;
  FixedCodes() {
    std::uint8_t lengths[288];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    lit.Build(lengths, 288);
    std::uint8_t d[30];
    std::memset(d, 5, sizeof d);
    dist.Build(d, 30);
  }
};

bool ReadDynamicCodes(BitReader& in, Code& lit, Code& dist) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const int nlen = static_cast<int>(in.Take(5)) + 257;
  const int ndist = static_cast<int>(in.Take(5)) + 1;
  const int ncode = static_cast<int>(in.Take(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t lengths[320] = {};
  for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  Code lengthCode;
  if (!lengthCode.Build(lengths, 19)) return false;
  std::memset(lengths, 0, sizeof lengths);
  for (int i = 0; i < nlen + ndist;) {
    const int sym = lengthCode.Decode(in);
    if (in.Overrun() || sym < 0) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (i + repeat > nlen + ndist) return false;
    while (repeat-- > 0) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // a block that cannot end
  return lit.Build(lengths, nlen) && dist.Build(lengths + nlen, ndist);
}

}  // namespace

bool FindDeflateEnd(const std::uint8_t* data, std::size_t n, DeflateEnd* end) {
  static const FixedCodes fixed;
  BitReader in(data, n);
  Code lit, dist;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t header = in.Pos();
    const bool final = in.Take(1) != 0;
    const std::uint32_t type = in.Take(2);
    if (type == 0) {
      in.Align();
      const std::uint32_t len = in.Take(16);
      const std::uint32_t nlen = in.Take(16);
      if (in.Overrun() || (len ^ 0xFFFFu) != nlen) return false;
      in.Skip(static_cast<int>(8 * len));
      produced += len;
    } else if (type == 1) {
      if (!SkipSymbols(in, fixed.lit, fixed.dist, produced)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(in, lit, dist) || !SkipSymbols(in, lit, dist, produced)) return false;
    } else {
      return false;
    }
    if (in.Overrun()) return false;
    if (final) {
      if ((in.Pos() + 7) / 8 != n) return false;
      end->finalHeaderBit = header;
      end->endBit = in.Pos();
      return true;
    }
  }
}

std::size_t OpenDeflateStream(std::uint8_t* data, std::size_t n) {
  DeflateEnd end;
  if (!FindDeflateEnd(data, n, &end)) return 0;
  data[end.finalHeaderBit >> 3] &= static_cast<std::uint8_t>(~(1u << (end.finalHeaderBit & 7)));
  // An empty stored block: three zero header bits where the stream ended, zeros
  // to the byte, then its length and the length's complement.
  std::size_t byte = end.endBit >> 3;
  const unsigned bit = end.endBit & 7;
  if (bit != 0) {
    data[byte] &= static_cast<std::uint8_t>((1u << bit) - 1);  // the padding, and the new header, zero
    ++byte;
    if (bit > 5) data[byte++] = 0;
  } else {
    data[byte++] = 0;
  }
  static const std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + byte, kEmpty, sizeof kEmpty);
  return byte + sizeof kEmpty;
}

}  // namespace quorlen1
