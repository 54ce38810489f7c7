#include "platform/raster/paint_cells.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/raster/usable_cores.h"
#include "screen/glyph.h"
#include "view/picture.h"

namespace quorlen1 {
namespace {

constexpr unsigned kMaxThreads = 8;
// Below this many pixels a band, starting a thread costs more than it saves.
constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 19;
constexpr std::size_t kMasks = 512;  // character code x upper or lower half

// What one kind of cell paints within its clip rectangle, in every row and
// column alike: where its character cell (the background) lies and the glyph's
// coverage. Cell-local, y from the top of the clip rectangle.
struct CellMask {
  std::int32_t rows = 0;
  std::vector<std::uint8_t> onBk;   // 1 where the background is under the glyph
  std::vector<std::uint8_t> alpha;  // the glyph's coverage, 0 where it has none
};

// A cell's look (glyph, geometry) depends on its character code and half only;
// colours are the rest of the word.
std::size_t MaskIndex(std::uint16_t w) { return static_cast<std::size_t>(CharCode(w)) * 2u + (w & 1u); }

std::uint16_t MaskWord(std::size_t index) {
  const unsigned code = static_cast<unsigned>(index >> 1);
  return static_cast<std::uint16_t>((code & 0xFEu) | ((code & 1u) << 10) | (index & 1u));
}

// As RasterSurface blends coverage.
std::uint8_t Mix(std::uint8_t under, std::uint8_t over, std::uint8_t alpha) {
  const unsigned a = alpha;
  return static_cast<std::uint8_t>((under * (255u - a) + over * a + 127u) / 255u);
}

// The mask of word's kind, read off the surface itself: the cell drawn alone on a
// green picture of its clip rectangle, background black and text red, leaves the
// coverage in red (a blend of 0 and 255 by a is a) and green only where the
// background is not under the glyph (255 blended towards 0 by a < 255 stays above
// 0; at a = 255 the text alone shows, whatever lies under it). Row 0's geometry,
// which every row shares but for its top; false when the clip rectangle does not
// start at the row's top and the cell's left.
bool MakeMask(const ScreenSnapshot& snap, ScreenFont& font, std::uint16_t word, std::int32_t rowTop,
              CellMask* mask) {
  ScreenSnapshot one;
  one.cols = 1;
  one.rows = 1;
  one.tileMode = snap.tileMode;
  one.words = {word};
  ScreenCell cell{};
  LayoutCells(one, [&cell](const ScreenCell& c) { cell = c; });
  const Rect& clip = cell.clipRect;
  const std::int32_t width = CellSizeFor(snap.tileMode).cellWidth;
  if (clip.left != 0 || clip.right != width || clip.top != rowTop || clip.bottom < clip.top) return false;
  mask->rows = clip.bottom - clip.top;
  RgbImage probe(width, mask->rows, MakeRgb(0, 255, 0));
  RasterSurface surface(probe, font, clip.left, clip.top);
  surface.SetBkColor(MakeRgb(0, 0, 0));
  surface.SetTextColor(MakeRgb(255, 0, 0));
  surface.TextOutClipped(cell.x, cell.yText, clip, cell.glyph.codePoint);
  const std::size_t n = probe.pixels.size() / 3;
  mask->onBk.resize(n);
  mask->alpha.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    mask->alpha[i] = probe.pixels[3 * i];
    mask->onBk[i] = probe.pixels[3 * i + 1] == 0 ? 1 : 0;
  }
  return true;
}

class Painter {
 public:
  Painter(const ScreenSnapshot& snap, const std::vector<CellMask>& masks, std::vector<std::int32_t> bandTops,
          RgbImage& image)
      : snap_(snap), masks_(masks), bandTops_(std::move(bandTops)), image_(image),
        cellWidth_(CellSizeFor(snap.tileMode).cellWidth),
        stride_(static_cast<std::size_t>(image.width) * 3u),
        cellBytes_(static_cast<std::size_t>(cellWidth_) * 3u) {
    for (std::int32_t x = 0; x < cellWidth_; ++x) {
      faceRow_.insert(faceRow_.end(), {RedOf(kDialogFaceColor), GreenOf(kDialogFaceColor), BlueOf(kDialogFaceColor)});
    }
  }

  // Tile rows [first, last). A word met again in them is copied from where it
  // was painted: same word, same pixels, whatever the row or column. Where the
  // words were painted is kept for a few thousand at a time, each in a slot its
  // value picks; a word that finds another in its slot is painted again. Allocates
  // nothing, so that it throws nothing on a thread of its own.
  void PaintRows(std::int32_t first, std::int32_t last) const {
    struct Painted {
      std::uint32_t word;  // kNoWord for none yet
      std::int32_t index;  // the cell it was painted in
    };
    constexpr std::uint32_t kNoWord = 0x10000;
    std::array<Painted, 4096> painted;
    painted.fill({kNoWord, 0});
    for (std::int32_t row = first; row < last; ++row) {
      const std::int32_t bandRows = BandBottom(row) - bandTops_[static_cast<std::size_t>(row)];
      for (std::int32_t col = 0; col < snap_.cols; ++col) {
        const std::int32_t index = row * snap_.cols + col;
        const std::uint16_t word = snap_.words[static_cast<std::size_t>(index)];
        const CellMask& mask = masks_[MaskIndex(word)];
        std::uint8_t* dst = At(row, col);
        Painted& earlier = painted[((word * 40503u) >> 4) & (painted.size() - 1)];
        if (earlier.word == word) {
          const std::uint8_t* src = At(earlier.index / snap_.cols, earlier.index % snap_.cols);
          for (std::int32_t y = 0; y < mask.rows; ++y) std::memcpy(dst + Rows(y), src + Rows(y), cellBytes_);
        } else {
          Colour(mask, SelectGlyph(word, snap_.colors), dst);
          earlier = {word, index};
        }
        for (std::int32_t y = mask.rows; y < bandRows; ++y) std::memcpy(dst + Rows(y), faceRow_.data(), cellBytes_);
      }
    }
  }

 private:
  std::size_t Rows(std::int32_t y) const { return static_cast<std::size_t>(y) * stride_; }

  std::int32_t BandBottom(std::int32_t row) const {
    return row + 1 < snap_.rows ? bandTops_[static_cast<std::size_t>(row) + 1] : image_.height;
  }

  std::uint8_t* At(std::int32_t row, std::int32_t col) const {
    return image_.pixels.data() + static_cast<std::size_t>(bandTops_[static_cast<std::size_t>(row)]) * stride_ +
           static_cast<std::size_t>(col) * cellBytes_;
  }

  // Locals throughout: stores through a byte pointer could alias any member.
  void Colour(const CellMask& mask, const GlyphChoice& glyph, std::uint8_t* dst) const {
    const std::uint8_t face[3] = {RedOf(kDialogFaceColor), GreenOf(kDialogFaceColor), BlueOf(kDialogFaceColor)};
    const std::uint8_t bk[3] = {RedOf(glyph.bkColor), GreenOf(glyph.bkColor), BlueOf(glyph.bkColor)};
    const std::uint8_t text[3] = {RedOf(glyph.textColor), GreenOf(glyph.textColor), BlueOf(glyph.textColor)};
    const std::uint8_t* onBk = mask.onBk.data();
    const std::uint8_t* alpha = mask.alpha.data();
    const std::size_t stride = stride_;
    const std::int32_t width = cellWidth_;
    for (std::int32_t y = 0; y < mask.rows; ++y, dst += stride) {
      std::uint8_t* p = dst;
      for (std::int32_t x = 0; x < width; ++x, ++onBk, ++alpha, p += 3) {
        const std::uint8_t a = *alpha;
        const std::uint8_t* under = *onBk != 0 ? bk : face;
        if (a == 0 || a == 255) {  // no blend: what lies under, or the text alone
          const std::uint8_t* shown = a == 0 ? under : text;
          p[0] = shown[0];
          p[1] = shown[1];
          p[2] = shown[2];
        } else {
          for (int c = 0; c < 3; ++c) p[c] = Mix(under[c], text[c], a);
        }
      }
    }
  }

  const ScreenSnapshot& snap_;
  const std::vector<CellMask>& masks_;
  const std::vector<std::int32_t> bandTops_;  // picture rows where each tile row's band starts
  RgbImage& image_;
  const std::int32_t cellWidth_;
  const std::size_t stride_;
  const std::size_t cellBytes_;
  std::vector<std::uint8_t> faceRow_;  // one cell wide
};

}  // namespace

bool PaintCells(const ScreenSnapshot& snap, ScreenFont& font, const Rect& area, RgbImage& image) {
  // Each tile row owns the band from its clip rectangles' top to the next row's.
  std::vector<std::int32_t> bandTops;
  {
    ScreenSnapshot column;
    column.cols = 1;
    column.rows = snap.rows;
    column.tileMode = snap.tileMode;
    column.words.assign(static_cast<std::size_t>(snap.rows), std::uint16_t{0x0020});
    LayoutCells(column, [&](const ScreenCell& cell) { bandTops.push_back(cell.clipRect.top - area.top); });
  }
  if (bandTops.front() != 0) return false;
  std::int32_t thinnest = image.height - bandTops.back();
  for (std::size_t r = 0; r + 1 < bandTops.size(); ++r) thinnest = std::min(thinnest, bandTops[r + 1] - bandTops[r]);

  const std::size_t cells = static_cast<std::size_t>(snap.rows) * static_cast<std::size_t>(snap.cols);
  std::array<bool, kMasks> used{};
  for (std::size_t i = 0; i < cells; ++i) used[MaskIndex(snap.words[i])] = true;
  std::vector<CellMask> masks(kMasks);
  for (std::size_t k = 0; k < kMasks; ++k) {
    if (!used[k]) continue;
    if (!MakeMask(snap, font, MaskWord(k), area.top, &masks[k]) || masks[k].rows > thinnest) return false;
  }

  const Painter painter(snap, masks, std::move(bandTops), image);
  const std::int64_t pixels = std::int64_t{image.width} * image.height;
  const auto bands = static_cast<std::int32_t>(std::min<std::int64_t>(
      {std::max<std::int64_t>(1, pixels / kPixelsPerThread), kMaxThreads,
       UsableCores(), snap.rows}));
  const auto bandStart = [&](std::int32_t b) {
    return static_cast<std::int32_t>(std::int64_t{snap.rows} * b / bands);
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(bands));  // from here only starting a thread may fail
  std::int32_t started = 1;  // band 0 is this thread's
  try {
    for (; started < bands; ++started) {
      workers.emplace_back([&painter, from = bandStart(started), to = bandStart(started + 1)] {
        painter.PaintRows(from, to);
      });
    }
  } catch (const std::system_error&) {
    // No more threads: the bands none took are painted here.
  }
  painter.PaintRows(0, bandStart(1));
  painter.PaintRows(bandStart(started), snap.rows);
  for (std::thread& t : workers) t.join();
  return true;
}

}  // namespace quorlen1
