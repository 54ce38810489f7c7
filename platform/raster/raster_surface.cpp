#include "platform/raster/raster_surface.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace quorlen1 {
namespace {

// From this size a picture has a mapping of its own, in whole large pages.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kOwnMappingFrom = kLargePage;
// The largest block kept for the next picture: more than any screen's picture
// at scale 1 (255 x 255 tiles of 16x32 are 42 MB), far less than an enlarged
// one may take.
constexpr std::size_t kKeptMost = std::size_t{64} << 20;

std::size_t RoundedUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

void AdviseLargePages(void* at, std::size_t n) {
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no large page free, small ones serve.
  madvise(at, n, MADV_HUGEPAGE);
#else
  (void)at;
  (void)n;
#endif
}

// A new large block of n bytes (whole large pages), mapped with a large page's
// room to spare: what lies before and after the aligned part is given back at
// once, nothing of it touched.
std::uint8_t* MapLarge(std::size_t n) {
  const std::size_t mapped = n + kLargePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  auto* const first = static_cast<std::uint8_t*>(base);
  auto* const aligned = first + (kLargePage - reinterpret_cast<std::uintptr_t>(first) % kLargePage) % kLargePage;
  if (aligned != first) munmap(first, static_cast<std::size_t>(aligned - first));
  const std::size_t after = static_cast<std::size_t>(first + mapped - (aligned + n));
  if (after > 0) munmap(aligned + n, after);
  AdviseLargePages(aligned, n);
  return aligned;
}

// The last large block given back, kept for the next picture of about its size:
// a program that paints frame after frame (the viewer, a script's captures)
// paints into memory it has already, with no fault, and does not unmap it in
// between, which would stop its other threads to flush their address
// translations. One block only, and none larger than kKeptMost, so a program
// holds at most one screen's picture more.
class KeptBlock {
 public:
  // The block, when it holds n bytes and not much more; *taken its size.
  std::uint8_t* Take(std::size_t n, std::size_t* taken) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (at_ == nullptr || size_ < n || size_ - n > n / 2) return nullptr;
    std::uint8_t* const block = at_;
    *taken = size_;
    at_ = nullptr;
    size_ = 0;
    return block;
  }
  // Keeps the block in place of the one kept before, which is given back; a
  // block larger than kKeptMost is given back itself.
  void Keep(std::uint8_t* block, std::size_t n) {
    if (n > kKeptMost) {
      munmap(block, n);
      return;
    }
    std::uint8_t* gone = nullptr;
    std::size_t goneSize = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      gone = at_;
      goneSize = size_;
      at_ = block;
      size_ = n;
    }
    if (gone != nullptr) munmap(gone, goneSize);
  }

 private:
  std::mutex mutex_;
  std::uint8_t* at_ = nullptr;
  std::size_t size_ = 0;
};

// Never destroyed: a picture may outlive every other static object.
KeptBlock& Kept() {
  static KeptBlock* const kept = new KeptBlock;
  return *kept;
}

// At least n bytes; *taken how many, as they are to be given back. Small
// blocks come from the heap, large ones are the kept block or mapped anew.
std::uint8_t* TakeBytes(std::size_t n, std::size_t* taken) {
  if (n < kOwnMappingFrom) {
    *taken = n;
    return static_cast<std::uint8_t*>(::operator new(n));
  }
  if (std::uint8_t* const kept = Kept().Take(n, taken)) return kept;
  *taken = RoundedUp(n, kLargePage);
  return MapLarge(*taken);
}

void GiveBytes(std::uint8_t* p, std::size_t taken) {
  if (p == nullptr) return;
  if (taken < kOwnMappingFrom) {
    ::operator delete(p);
  } else {
    Kept().Keep(p, taken);
  }
}

// Widened before multiplying, so a large picture does not overflow 32 bits. In a picture 10 wide,
// x 2, y 1 gives (10 + 2) * 3 = 36. The caller keeps x and y in range.
std::size_t Offset(const RgbImage& image, std::int32_t x, std::int32_t y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3u;
}

// Adding 127 rounds to nearest; alpha 0 returns under and 255 returns over exactly. Black under
// white at alpha 128 gives (32640 + 127) / 255 = 128.
std::uint8_t Mix(std::uint8_t under, std::uint8_t over, std::uint8_t alpha) {
  const unsigned a = alpha;
  return static_cast<std::uint8_t>((under * (255u - a) + over * a + 127u) / 255u);
}

// Rectangles that do not meet give right <= left or bottom <= top, which the loops below treat as
// nothing to draw.
Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace

PixelBytes::PixelBytes(const PixelBytes& o) : PixelBytes(o.size_) {
  if (size_ > 0) std::memcpy(data_, o.data_, size_);
}

PixelBytes& PixelBytes::operator=(const PixelBytes& o) {
  if (this != &o) {
    resize(o.size_);
    if (size_ > 0) std::memcpy(data_, o.data_, size_);
  }
  return *this;
}

PixelBytes::~PixelBytes() { GiveBytes(data_, capacity_); }

void PixelBytes::resize(std::size_t n) {
  if (n <= capacity_) {
    size_ = n;
    return;
  }
  std::size_t taken = 0;
  std::uint8_t* const bigger = TakeBytes(n, &taken);
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  GiveBytes(data_, capacity_);
  data_ = bigger;
  size_ = n;
  capacity_ = taken;
}

bool PixelBytes::operator==(const PixelBytes& o) const {
  return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_) == 0);
}

void PixelBytes::Swap(PixelBytes& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(capacity_, o.capacity_);
}

// Neither side may be negative, since the cast would turn it into a huge size.
RgbImage::RgbImage(std::int32_t w, std::int32_t h, ColorRef fill) : width(w), height(h) {
  pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3u);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = RedOf(fill);
    pixels[i + 1] = GreenOf(fill);
    pixels[i + 2] = BlueOf(fill);
  }
}

ColorRef RgbImage::At(std::int32_t x, std::int32_t y) const {
  const std::size_t i = Offset(*this, x, y);
  return MakeRgb(pixels[i], pixels[i + 1], pixels[i + 2]);
}

RasterSurface::RasterSurface(RgbImage& image, ScreenFont& font, std::int32_t originX,
                             std::int32_t originY)
    : image_(image), font_(font), originX_(originX), originY_(originY) {}

void RasterSurface::TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip,
                                   char16_t codeUnit) {
  const GlyphImage& g = font_.Glyph(codeUnit);
  // Everything below is in picture pixels.
  const std::int32_t px = x - originX_;
  const std::int32_t py = y - originY_;
  const Rect bounds = Intersect({clip.left - originX_, clip.top - originY_, clip.right - originX_,
                                 clip.bottom - originY_},
                                {0, 0, image_.width, image_.height});

  // The background spans the glyph's own advance, not the average width, and the rest of clip
  // keeps its pixels.
  const Rect cell = Intersect({px, py, px + g.advance, py + font_.CellHeight()}, bounds);
  const std::uint8_t bkRgb[3] = {RedOf(bk_), GreenOf(bk_), BlueOf(bk_)};
  for (std::int32_t row = cell.top; row < cell.bottom; ++row) {
    for (std::int32_t col = cell.left; col < cell.right; ++col) {
      std::copy(bkRgb, bkRgb + 3, image_.pixels.begin() + static_cast<std::ptrdiff_t>(Offset(image_, col, row)));
    }
  }

  // Ink above or below the character cell is cut, as Windows cuts glyphs at the
  // font's ascent and descent; ink beside it (an overhang) is drawn within clip.
  const Rect ink = Intersect(Intersect({px + g.left, py + g.top, px + g.left + g.width, py + g.top + g.height},
                                       {px + g.left, py, px + g.left + g.width, py + font_.CellHeight()}),
                             bounds);
  const std::uint8_t textRgb[3] = {RedOf(text_), GreenOf(text_), BlueOf(text_)};
  for (std::int32_t row = ink.top; row < ink.bottom; ++row) {
    // Skips the coverage rows and columns that were clipped away: with px 0 and g.left -2,
    // ink.left is at least 0, so at least two columns are passed over.
    const std::uint8_t* cover = g.coverage.data() +
                                static_cast<std::ptrdiff_t>(row - py - g.top) * g.width + (ink.left - px - g.left);
    for (std::int32_t col = ink.left; col < ink.right; ++col, ++cover) {
      if (*cover == 0) continue;
      std::uint8_t* p = image_.pixels.data() + Offset(image_, col, row);
      // p already holds the new background or, where ink overhangs the cell, whatever was painted
      // there before.
      for (int c = 0; c < 3; ++c) p[c] = Mix(p[c], textRgb[c], *cover);
    }
  }
}

}  // namespace quorlen1
