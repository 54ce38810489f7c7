// The zlib stream of a PNG's rows, made in strips of about a mebibyte each on
// several threads. Each strip is its own raw deflate stream over an empty window,
// ended by a sync flush so that it ends on a byte; laid one after the other, the
// strips form one valid stream, closed by an empty final block and the checksum.
//
// Runs of rows that repeat the row above are filtered "Up" and so are all zero
// bytes: a long run is not fed through zlib (which scans every byte) but spliced
// in as a stream compressed once per run length. After a splice zlib is told the
// last byte of the run as its dictionary; with the run-length strategy it never
// looks further back than one byte, so it can refer to nothing it has not seen.
#define ZLIB_CONST
#include "platform/raster/png_stream.h"
#include "platform/raster/deflate_blocks.h"
#include "platform/raster/usable_cores.h"

#include <libdeflate.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlen1 {
namespace {

constexpr std::size_t kStripBytes = std::size_t{1} << 20;    // rows of filtered bytes per strip
constexpr std::size_t kSpliceFrom = std::size_t{16} << 10;   // zero-row runs at least this long are spliced
constexpr std::size_t kRunBytesMax = std::size_t{4} << 20;   // zero-row bytes in one compressed run
constexpr std::size_t kOutStep = std::size_t{64} << 10;
constexpr unsigned kMaxThreads = 8;
// A picture of one strip is coded both ways throughout. In a larger one the
// strips come in bands of kBand; the first strip of each band is a probe, coded
// both ways only until one way leads by 1/kLead at a comparison, made every
// kSampleBytes of distinct rows. Every other strip is coded one way only, the
// way the probe of the band before chose (in the first band, strip 0's): the
// probe it follows was taken a band earlier, so it is seldom waited for, and
// the choice depends on the rows alone, never on the threads.
constexpr std::size_t kSampleBytes = kStripBytes / 8;
constexpr std::size_t kLead = 32;
constexpr std::size_t kBand = 16;
constexpr int kMatchedLevel = 5;  // libdeflate's
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kFilterPaeth = 4;

// A growing byte buffer that, unlike std::vector, does not zero what it reserves.
class Bytes {
 public:
  std::uint8_t* Reserve(std::size_t more) {
    if (size_ + more > capacity_) {
      const std::size_t capacity = std::max(size_ + more, 2 * capacity_);
      std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
      if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  void Grow(std::size_t n) { size_ += n; }
  void Append(const std::uint8_t* p, std::size_t n) {
    std::memcpy(Reserve(n), p, n);
    size_ += n;
  }
  void Clear() { size_ = 0; }
  void Release() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Raw deflate: a stream that is part of a larger one.
class Deflater {
 public:
  Deflater(int level, int memLevel, int strategy) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, memLevel, strategy) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  // A copy of another's whole state (window, matches, block in hand).
  explicit Deflater(Deflater& from) { ok_ = from.ok_ && deflateCopy(&z_, &from.z_) == Z_OK; }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  bool Reset() { return deflateReset(&z_) == Z_OK; }
  // Bits made so far: made bytes handed out, and what zlib still holds.
  bool Pending(std::size_t made, std::size_t* bits) {
    unsigned bytes = 0;
    int more = 0;
    if (deflatePending(&z_, &bytes, &more) != Z_OK) return false;
    *bits = 8 * (made + bytes) + static_cast<std::size_t>(more);
    return true;
  }
  bool SetLastByte(std::uint8_t byte) { return deflateSetDictionary(&z_, &byte, 1) == Z_OK; }

  // Deflates n bytes into out; with Z_SYNC_FLUSH also ends the output on a byte.
  bool Run(const std::uint8_t* in, std::size_t n, int flush, Bytes& out) {
    z_.next_in = in;
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      z_.next_out = out.Reserve(kOutStep);
      z_.avail_out = static_cast<uInt>(kOutStep);
      const int rc = deflate(&z_, flush);
      out.Grow(kOutStep - z_.avail_out);
      if (rc == Z_STREAM_ERROR) return false;
      if (z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// libdeflate's checksum: several times zlib's speed.
std::uint32_t Adler(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  return libdeflate_adler32(adler, p, n);
}
std::uint32_t AdlerJoin(std::uint32_t a, std::uint32_t b, std::size_t bLength) {
  return static_cast<std::uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(bLength)));
}

// The row filtered Sub, Up or Paeth, whichever leaves the fewest non-zero bytes:
// the run-length coder spends its bits on those. Each buffer holds stride + 1
// bytes, the filter type first; returns the chosen one. One pass makes all three.
const std::uint8_t* FilterForRuns(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                                  std::uint8_t* sub, std::uint8_t* up, std::uint8_t* paeth) {
  sub[0] = kFilterSub;
  up[0] = kFilterUp;
  paeth[0] = kFilterPaeth;
  std::uint32_t subCount = 0, upCount = 0, paethCount = 0;
  const std::size_t lead = std::min<std::size_t>(3, stride);
  for (std::size_t i = 0; i < lead; ++i) {
    sub[1 + i] = row[i];
    up[1 + i] = paeth[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
    subCount += row[i] != 0;
    upCount += up[1 + i] != 0;
  }
  paethCount = upCount;
  std::size_t i = 3;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the Paeth prediction in 16-bit lanes: the same
  // bytes as the loop below, which does the rest.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i subs = zero, ups = zero, paeths = zero;
  for (; i + 16 <= stride; i += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - 3));
    auto predict = [&zero](__m128i a16, __m128i b16, __m128i c16) {
      const __m128i bc = _mm_sub_epi16(b16, c16);
      const __m128i ac = _mm_sub_epi16(a16, c16);
      const __m128i abc = _mm_add_epi16(bc, ac);
      const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
      const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
      const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i notB = _mm_cmpgt_epi16(pb, pc);
      const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b16), _mm_and_si128(notB, c16));
      return _mm_or_si128(_mm_andnot_si128(notA, a16), _mm_and_si128(notA, bOrC));
    };
    const __m128i lo = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i s = _mm_sub_epi8(r, a);
    const __m128i u = _mm_sub_epi8(r, b);
    const __m128i p = _mm_sub_epi8(r, _mm_packus_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + 1 + i), s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(up + 1 + i), u);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(paeth + 1 + i), p);
    // Non-zero bytes counted as ones summed across the register.
    auto nonZero = [&zero, &one](__m128i v) {
      return _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), one), zero);
    };
    subs = _mm_add_epi64(subs, nonZero(s));
    ups = _mm_add_epi64(ups, nonZero(u));
    paeths = _mm_add_epi64(paeths, nonZero(p));
  }
  auto total = [](__m128i v) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  };
  subCount += total(subs);
  upCount += total(ups);
  paethCount += total(paeths);
#endif
  for (; i < stride; ++i) {
    const int a = row[i - 3];
    const int b = above[i];
    const int c = above[i - 3];
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    const auto s = static_cast<std::uint8_t>(row[i] - a);
    const auto u = static_cast<std::uint8_t>(row[i] - b);
    const auto p = static_cast<std::uint8_t>(row[i] - predicted);
    sub[1 + i] = s;
    up[1 + i] = u;
    paeth[1 + i] = p;
    subCount += s != 0;
    upCount += u != 0;
    paethCount += p != 0;
  }
  if (upCount < subCount && upCount <= paethCount) return up;
  return paethCount < subCount ? paeth : sub;
}

// Compressed runs of zero rows by length, each made once and shared by the strips.
class ZeroRuns {
 public:
  struct Run {
    Bytes bytes;  // a raw deflate stream over an empty window, ended by a sync flush
    std::uint32_t adler = 1;
    std::size_t length = 0;
  };

  explicit ZeroRuns(std::size_t stride) : row_(stride + 1, 0) {
    row_[0] = kFilterUp;
    rowAdler_ = Adler(1, row_.data(), row_.size());
    maxRows_ = std::max<std::size_t>(1, kRunBytesMax / row_.size());
  }
  const std::vector<std::uint8_t>& Row() const { return row_; }
  std::uint32_t RowAdler() const { return rowAdler_; }
  std::size_t MaxRows() const { return maxRows_; }

  // k rows, 1 <= k <= MaxRows(); null when zlib fails.
  const Run* Get(std::size_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = runs_[k];
    if (!slot) {
      auto run = std::make_unique<Run>();
      Deflater d(1, 9, Z_RLE);
      if (!d.ok()) return nullptr;
      for (std::size_t i = 0; i < k; ++i) {
        if (!d.Run(row_.data(), row_.size(), Z_NO_FLUSH, run->bytes)) return nullptr;
        run->adler = AdlerJoin(run->adler, rowAdler_, row_.size());
      }
      if (!d.Run(nullptr, 0, Z_SYNC_FLUSH, run->bytes)) return nullptr;
      run->length = k * row_.size();
      slot = std::move(run);
    }
    return slot.get();
  }

 private:
  std::vector<std::uint8_t> row_;  // a zero row as filtered: "Up", then zeros
  std::uint32_t rowAdler_ = 1;
  std::size_t maxRows_ = 1;
  std::mutex mutex_;
  std::map<std::size_t, std::unique_ptr<Run>> runs_;
};

// The way each probe strip chose, published as soon as it is known.
class Choices {
 public:
  enum Way : std::uint8_t { kUnknown, kRuns, kPlain };
  explicit Choices(std::size_t strips) : ways_((strips + kBand - 1) / kBand, kUnknown) {}
  static bool IsProbe(std::size_t strip) { return strip % kBand == 0; }
  // The probe whose choice strip follows (not a probe itself).
  static std::size_t ProbeFor(std::size_t strip) { return strip < kBand ? 0 : (strip / kBand - 1) * kBand; }
  void Publish(std::size_t probe, Way way) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ways_[probe / kBand] = way;
    }
    changed_.notify_all();
  }
  // The probe's way, or kUnknown when it has not chosen yet.
  Way Peek(std::size_t probe) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ways_[probe / kBand];
  }
  // The probe's way; kUnknown when coding failed before it chose.
  Way Wait(std::size_t probe) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ways_[probe / kBand] != kUnknown || failed_; });
    return ways_[probe / kBand];
  }
  void Fail() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Way> ways_;
  bool failed_ = false;
};

struct Strip {
  Bytes bytes;
  std::uint32_t adler = 1;  // of the strip's filtered bytes
  std::size_t length = 0;
};

// Codes strips, one at a time; one per thread. A strip is coded two ways: rows
// filtered for runs (FilterForRuns) and run-length coded, and unfiltered rows
// with zlib's matching; the smaller is kept. The first wins on flat colour
// (random words, the status screen), the second where the same letters recur
// (dense text, every code in every pair), by up to half the file, at any row
// width. The second costs about twice the first, so on a large picture a way
// that falls behind at a comparison (kSampleBytes, kLead) is given up, and
// most strips of a large picture are coded the one way a probe chose (Choices).
class StripCoder {
 public:
  StripCoder(const PngRows& rows, ZeroRuns& zeros, Choices& choices, std::size_t strips)
      : rows_(rows),
        zeros_(zeros),
        choices_(choices),
        strips_(strips),
        runs_(1, 9, Z_RLE),
        plain_(kMatchedLevel),
        cur_(rows.stride),
        above_(rows.stride),
        blank_(rows.stride, 0),
        filtered_(rows.stride + 1),
        sub_(rows.stride + 1),
        up_(rows.stride + 1) {}

  // Codes strip i, rows r0 to r1.
  bool Code(std::size_t i, std::size_t r0, std::size_t r1, Strip& out) {
    for (Way* way : {&runs_, &plain_}) {
      if (!way->Start()) return false;
    }
    bool useRuns = true, usePlain = true;
    const bool probe = strips_ > 1 && Choices::IsProbe(i);
    bool published = !probe;
    // A strip that follows a probe not yet decided codes both ways meanwhile
    // rather than wait, and keeps the one chosen once it is known: the same
    // bytes as coding that way alone.
    bool decided = strips_ <= 1 || probe;
    auto follow = [&](Choices::Way way) {
      useRuns = way == Choices::kRuns;
      usePlain = !useRuns;
      decided = true;
    };
    if (!decided) {
      const Choices::Way way = choices_.Peek(Choices::ProbeFor(i));
      if (way != Choices::kUnknown) follow(way);
    }
    std::size_t sampled = 0;  // bytes of distinct rows given to both ways since they were compared
    const std::uint8_t* above = r0 > 0 ? rows_.row(r0 - 1, above_.data()) : blank_.data();
    std::size_t pending = 0;  // rows that repeat the one above, not yet written
    for (std::size_t r = r0; r < r1; ++r) {
      if (r > 0 && rows_.sameAsAbove(r)) {
        ++pending;
        continue;
      }
      if (!decided) {
        const Choices::Way way = choices_.Peek(Choices::ProbeFor(i));
        if (way != Choices::kUnknown) follow(way);
      }
      if ((useRuns && !PutZeroRows(runs_, pending)) || (usePlain && !PutZeroRows(plain_, pending))) return false;
      pending = 0;
      std::uint8_t* buf = above == cur_.data() ? above_.data() : cur_.data();
      const std::uint8_t* row = rows_.row(r, buf);
      if (useRuns) {
        const std::uint8_t* filtered =
            FilterForRuns(row, above, rows_.stride, sub_.data(), up_.data(), filtered_.data());
        if (!runs_.Feed(filtered, rows_.stride + 1)) return false;
      }
      const std::uint8_t none = 0;
      if (usePlain && (!plain_.Feed(&none, 1) || !plain_.Feed(row, rows_.stride))) return false;
      above = row;
      if (probe && useRuns && usePlain && (sampled += rows_.stride + 1) >= kSampleBytes) {
        sampled = 0;
        std::size_t runsBits = 0, plainBits = 0;
        if (!runs_.Measure(scratch_, &runsBits) || !plain_.Measure(scratch_, &plainBits)) return false;
        if (plainBits > runsBits + runsBits / kLead) usePlain = false;
        if (runsBits > plainBits + plainBits / kLead) useRuns = false;
        if (!published) {
          choices_.Publish(i, runsBits <= plainBits ? Choices::kRuns : Choices::kPlain);
          published = true;
        }
      }
    }
    if (!decided) {
      const Choices::Way way = choices_.Wait(Choices::ProbeFor(i));
      if (way == Choices::kUnknown) return false;
      follow(way);
    }
    if (useRuns && (!PutZeroRows(runs_, pending) || !runs_.Flush())) return false;
    if (usePlain && (!PutZeroRows(plain_, pending) || !plain_.Flush())) return false;
    Way& best = !useRuns || (usePlain && plain_.bytes.size() < runs_.bytes.size()) ? plain_ : runs_;
    if (!published) choices_.Publish(i, &best == &runs_ ? Choices::kRuns : Choices::kPlain);
    if (r0 == 0) {
      static const std::uint8_t kHeader[2] = {0x78, 0x01};  // 32 KiB window, fastest
      out.bytes.Append(kHeader, sizeof kHeader);
    }
    out.bytes.Append(best.bytes.data(), best.bytes.size());
    out.adler = best.adler;
    out.length = best.length;
    return true;
  }

 private:
  // One way of coding a strip, and what it has made of it so far. The
  // run-length way streams through zlib; the matched way gathers its rows and
  // codes each stretch between spliced runs at once with libdeflate (about
  // twice zlib's speed at the same size), the whole stream it makes opened
  // again (OpenDeflateStream) so that what follows may continue it.
  struct Way {
    Way(int level, int memLevel, int strategy) : d(level, memLevel, strategy), runLength(true) {}
    explicit Way(int level)
        : d(1, 1, Z_RLE), runLength(false), oneShot(libdeflate_alloc_compressor(level)) {}
    ~Way() {
      if (oneShot != nullptr) libdeflate_free_compressor(oneShot);
    }
    Way(const Way&) = delete;
    Way& operator=(const Way&) = delete;
    bool Start() {
      bytes.Clear();
      input.Clear();
      adler = 1;
      length = 0;
      fed = false;
      estimated = 0;
      estimateBits = 0;
      if (!runLength) return oneShot != nullptr;
      return d.ok() && d.Reset();
    }
    bool Feed(const std::uint8_t* p, std::size_t n) {
      fed = true;
      length += n;
      adler = Adler(adler, p, n);
      if (!runLength) {
        input.Append(p, n);
        return true;
      }
      return d.Run(p, n, Z_NO_FLUSH, bytes);
    }
    bool FeedKnown(const std::uint8_t* p, std::size_t n, std::uint32_t pAdler) {
      fed = true;
      length += n;
      adler = AdlerJoin(adler, pAdler, n);
      if (!runLength) {
        input.Append(p, n);
        return true;
      }
      return d.Run(p, n, Z_NO_FLUSH, bytes);
    }
    // How many bits the way has made. The run-length way's block in hand is
    // ended on a copy of the coder (its own bytes stay as if nobody had asked);
    // the matched way's rows since the last measure are coded on their own, a
    // close estimate that costs one more coding of them.
    bool Measure(Bytes& scratch, std::size_t* bits) {
      if (!runLength) {
        const std::size_t n = input.size() - estimated;
        scratch.Clear();
        const std::size_t made = OneShot(input.data() + estimated, n, scratch, false);
        if (n > 0 && made == 0) return false;
        estimateBits += 8 * made;
        estimated = input.size();
        *bits = 8 * bytes.size() + estimateBits;
        return true;
      }
      Deflater copy(d);
      scratch.Clear();
      return copy.ok() && copy.Run(nullptr, 0, Z_BLOCK, scratch) && copy.Pending(bytes.size() + scratch.size(), bits);
    }
    bool Flush() {
      if (!fed) return true;
      fed = false;
      if (runLength) return d.Run(nullptr, 0, Z_SYNC_FLUSH, bytes);
      const std::size_t made = OneShot(input.data(), input.size(), bytes);
      input.Clear();
      estimated = 0;
      estimateBits = 0;
      return made != 0;
    }
    // Codes n bytes as one whole stream onto the end of out, opened unless only
    // its length is wanted; its length, 0 on failure.
    std::size_t OneShot(const std::uint8_t* p, std::size_t n, Bytes& out, bool open = true) {
      if (n == 0) return 0;
      const std::size_t bound = libdeflate_deflate_compress_bound(oneShot, n) + kDeflateOpenSpare;
      std::uint8_t* to = out.Reserve(bound);
      const std::size_t made = libdeflate_deflate_compress(oneShot, p, n, to, bound - kDeflateOpenSpare);
      if (made == 0) return 0;
      const std::size_t opened = open ? OpenDeflateStream(to, made) : made;
      out.Grow(opened);
      return opened;
    }
    Deflater d;
    const bool runLength;
    libdeflate_compressor* oneShot = nullptr;
    Bytes bytes;
    Bytes input;                   // the matched way's rows not yet coded
    std::size_t estimated = 0;     // of input, bytes in estimateBits
    std::size_t estimateBits = 0;
    std::uint32_t adler = 1;
    std::size_t length = 0;
    bool fed = false;  // bytes given since the last flush
  };

  bool PutZeroRows(Way& way, std::size_t k) {
    const std::vector<std::uint8_t>& row = zeros_.Row();
    if (k == 0) return true;
    if (k * row.size() < kSpliceFrom) {
      for (std::size_t i = 0; i < k; ++i) {
        if (!way.FeedKnown(row.data(), row.size(), zeros_.RowAdler())) return false;
      }
      return true;
    }
    if (!way.Flush()) return false;
    while (k > 0) {
      const std::size_t take = std::min(k, zeros_.MaxRows());
      const ZeroRuns::Run* run = zeros_.Get(take);
      if (run == nullptr) return false;
      way.bytes.Append(run->bytes.data(), run->bytes.size());
      way.adler = AdlerJoin(way.adler, run->adler, run->length);
      way.length += run->length;
      k -= take;
    }
    // zlib's window no longer holds what precedes: the run-length coder looks
    // back one byte only, which it is told; the matched way codes each stretch
    // on its own anyway.
    return !way.runLength || way.d.SetLastByte(row.back());
  }

  const PngRows& rows_;
  ZeroRuns& zeros_;
  Choices& choices_;
  const std::size_t strips_;
  Way runs_, plain_;
  std::vector<std::uint8_t> cur_, above_, blank_, filtered_, sub_, up_;
  Bytes scratch_;
};

// Strips coded by a few threads, taken in order, never more than a window of
// them ahead of the one the caller is waiting for.
class StripPool {
 public:
  StripPool(const PngRows& rows, ZeroRuns& zeros, Choices& choices, std::size_t rowsPerStrip, std::size_t strips,
            unsigned threads)
      : rows_(rows), zeros_(zeros), choices_(choices), rowsPerStrip_(rowsPerStrip), strips_(strips), done_(strips, false),
        results_(strips), window_(2 * std::size_t{threads}) {
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~StripPool() { Stop(); }
  StripPool(const StripPool&) = delete;
  StripPool& operator=(const StripPool&) = delete;

  // Strip i, once coded; null when coding failed.
  Strip* Wait(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_[i] || failed_; });
    return failed_ ? nullptr : &results_[i];
  }
  // The caller is done with strip i.
  void Finished(std::size_t i) {
    results_[i].bytes.Release();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void Work() {
    try {
      StripCoder coder(rows_, zeros_, choices_, strips_);
      for (;;) {
        std::size_t i = 0;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || failed_ || next_ >= strips_ || next_ < finished_ + window_; });
          if (stop_ || failed_ || next_ >= strips_) return;
          i = next_++;
        }
        const std::size_t r0 = i * rowsPerStrip_;
        const bool ok = coder.Code(i, r0, std::min(rows_.count, r0 + rowsPerStrip_), results_[i]);
        if (!ok) choices_.Fail();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          done_[i] = true;
          failed_ = failed_ || !ok;
        }
        changed_.notify_all();
      }
    } catch (const std::exception&) {
      choices_.Fail();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
      }
      changed_.notify_all();
    }
  }

  const PngRows& rows_;
  ZeroRuns& zeros_;
  Choices& choices_;
  const std::size_t rowsPerStrip_;
  const std::size_t strips_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::vector<Strip> results_;
  const std::size_t window_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  bool failed_ = false;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

bool DeflatePngRows(const PngRows& rows, const PngStreamPiece& emit, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (rows.stride == 0 || rows.count == 0) return fail("PNG: empty picture");
  try {
    const std::size_t rowsPerStrip = std::max<std::size_t>(1, kStripBytes / (rows.stride + 1));
    const std::size_t strips = (rows.count + rowsPerStrip - 1) / rowsPerStrip;
    const unsigned threads = static_cast<unsigned>(
        std::min<std::size_t>({strips, kMaxThreads, UsableCores()}));
    ZeroRuns zeros(rows.stride);
    Choices choices(strips);
    std::uint32_t adler = 1;
    bool refused = false;
    // Hands strip i on, the last with the final block and the checksum after it.
    auto pass = [&](std::size_t i, Strip& strip) {
      adler = AdlerJoin(adler, strip.adler, strip.length);
      if (i + 1 == strips) {
        const std::uint8_t tail[6] = {0x03, 0x00,  // an empty final block of fixed codes
                                      static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        strip.bytes.Append(tail, sizeof tail);
      }
      refused = !emit(strip.bytes.data(), strip.bytes.size());
      return !refused;
    };
    if (threads <= 1) {
      StripCoder coder(rows, zeros, choices, strips);
      for (std::size_t i = 0; i < strips; ++i) {
        Strip strip;
        const std::size_t r0 = i * rowsPerStrip;
        if (!coder.Code(i, r0, std::min(rows.count, r0 + rowsPerStrip), strip)) return fail("PNG: compression failed");
        if (!pass(i, strip)) return false;
      }
      return true;
    }
    StripPool pool(rows, zeros, choices, rowsPerStrip, strips, threads);
    for (std::size_t i = 0; i < strips; ++i) {
      Strip* strip = pool.Wait(i);
      if (strip == nullptr) return fail("PNG: compression failed");
      if (!pass(i, *strip)) return false;
      pool.Finished(i);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return fail("PNG: out of memory");
  } catch (const std::system_error&) {
    return fail("PNG: no thread to compress on");
  }
}

}  // namespace quorlen1
