/*
 * Opens a font file with FreeType, derives pixel scales from its Windows metrics and turns
 * characters into 8-bit coverage on demand. Open validates the file and keeps the metrics in font
 * units, Sized hands out a ScreenFont per request, and Glyph renders and caches. The ScreenFonts
 * of one RasterFont draw through the same face, so its current size is shared state; nothing here
 * locks, so calls on one font must not overlap.
 */
#include "platform/raster/raster_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace quorlen1 {

struct RasterFont::Handles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::int32_t winAscent = 0;
  std::int32_t winDescent = 0;
  std::int32_t averageWidth = 0;
  std::int32_t unitsPerEm = 0;
  // The size the face was last set to; several ScreenFonts may take turns.
  FT_F26Dot6 charWidth = 0;
  // In 1/64 pixel, like charWidth; zero in both means no size is known to be set.
  FT_F26Dot6 charHeight = 0;
  // Sized(height, width), by request.
  std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<ScreenFont>> sized;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    sized.clear();  // they refer to the face
    // The face goes before its library: FT_Done_FreeType frees faces still open in it, so a later
    // FT_Done_Face would touch freed memory.
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

RasterFont::RasterFont(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
RasterFont::~RasterFont() = default;

std::unique_ptr<RasterFont> RasterFont::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = path + ": " + why;
    return std::unique_ptr<RasterFont>();
  };
  auto h = std::make_unique<Handles>();
  if (FT_Init_FreeType(&h->library) != 0) return fail("FreeType did not start");
  // The font's instructions grid-fit in both directions, as a Windows rasteriser
  // runs them; FreeType's default interpreter would ignore the horizontal half.
  FT_UInt interpreter = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(h->library, "truetype", "interpreter-version", &interpreter);
  if (FT_New_Face(h->library, path.c_str(), 0, &h->face) != 0) return fail("cannot read the font");
  if (!FT_IS_SCALABLE(h->face)) return fail("not a scalable font");
  if (FT_Select_Charmap(h->face, FT_ENCODING_UNICODE) != 0) return fail("no Unicode character map");
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(h->face, FT_SFNT_OS2));
  // GDI sizes by the Windows metrics; without them the request has no meaning.
  if (os2 == nullptr || os2->usWinAscent + os2->usWinDescent == 0 || os2->xAvgCharWidth <= 0) {
    return fail("no Windows metrics (OS/2 table)");
  }
  h->winAscent = os2->usWinAscent;
  h->winDescent = os2->usWinDescent;
  h->averageWidth = os2->xAvgCharWidth;
  h->unitsPerEm = h->face->units_per_EM;
  return std::unique_ptr<RasterFont>(new RasterFont(std::move(h)));
}

std::string RasterFont::FamilyName() const {
  return handles_->face->family_name != nullptr ? handles_->face->family_name : "";
}

std::string RasterFont::StyleName() const {
  return handles_->face->style_name != nullptr ? handles_->face->style_name : "";
}

bool RasterFont::HasCodePoint(char32_t codePoint) const {
  return FT_Get_Char_Index(handles_->face, codePoint) != 0;
}

ScreenFont& RasterFont::Sized(std::int32_t height, std::int32_t width) {
  // A new key starts as a null pointer and is filled below. The map holds pointers, so references
  // returned earlier survive later insertions.
  std::unique_ptr<ScreenFont>& font = handles_->sized[{height, width}];
  if (!font) font = std::make_unique<ScreenFont>(*this, height, width);
  return *font;
}

ScreenFont::ScreenFont(RasterFont& font, std::int32_t height, std::int32_t width) : font_(font) {
  const auto& h = *font.handles_;
  cellHeight_ = std::max<std::int32_t>(height, 1);
  // With winAscent 1600, winDescent 400 and height 20 the scale is 20 / 2000 = 0.01 and ascent_ is
  // 16; averageWidth 900 at width 0 then gives 9. Open refuses metrics that would make either
  // divisor zero.
  scaleY_ = static_cast<double>(cellHeight_) / (h.winAscent + h.winDescent);
  scaleX_ = width > 0 ? static_cast<double>(width) / h.averageWidth : scaleY_;
  ascent_ = static_cast<std::int32_t>(std::lround(h.winAscent * scaleY_));
  averageWidth_ = static_cast<std::int32_t>(std::lround(h.averageWidth * scaleX_));
}

const GlyphImage& ScreenFont::Glyph(char16_t codeUnit) {
  const auto found = cache_.find(codeUnit);
  if (found != cache_.end()) return found->second;

  // Inserted before rendering, so a glyph that fails stays cached as it is and is not tried again.
  // Rehashing leaves references to map elements valid.
  GlyphImage& g = cache_[codeUnit];
  auto& h = *font_.handles_;
  FT_Face face = h.face;
  // The face carries one size at a time, and setting it runs the font's set-up
  // program, so set it only when another ScreenFont changed it.
  const auto em26 = [&](double scale) { return static_cast<FT_F26Dot6>(std::lround(scale * h.unitsPerEm * 64.0)); };
  if (h.charWidth != em26(scaleX_) || h.charHeight != em26(scaleY_)) {
    // Forget the old size first: if the call fails, the next uncached glyph sets the size again
    // instead of relying on a stale record.
    h.charWidth = h.charHeight = 0;
    // At 72 dpi a point is one pixel, so the em sizes passed are pixels in 26.6 fixed point.
    if (FT_Set_Char_Size(face, em26(scaleX_), em26(scaleY_), 72, 72) != 0) return g;
    h.charWidth = em26(scaleX_);
    h.charHeight = em26(scaleY_);
  }
  const FT_UInt index = FT_Get_Char_Index(face, codeUnit);
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return g;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;

  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // The linear advance is 16.16 fixed point and not grid-fitted: 10.5 pixels arrives as 688128 and
  // rounds to 11.
  g.advance = static_cast<std::int32_t>(std::lround(static_cast<double>(slot->linearHoriAdvance) / 65536.0));
  g.left = slot->bitmap_left;
  // bitmap_top counts upwards from the baseline, top downwards from the cell's edge: ascent 16 and
  // bitmap_top 12 give 4. Ink rising above the cell gives a negative top.
  g.top = ascent_ - slot->bitmap_top;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
  g.width = static_cast<std::int32_t>(bitmap.width);
  g.height = static_cast<std::int32_t>(bitmap.rows);
  g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  for (std::int32_t row = 0; row < g.height; ++row) {
    // A negative pitch stores the rows bottom first.
    const std::ptrdiff_t stored = bitmap.pitch >= 0 ? row : g.height - 1 - row;
    // A stored row may be padded beyond the glyph's width, so rows are copied singly into the
    // tightly packed coverage.
    const unsigned char* src = bitmap.buffer + stored * std::abs(bitmap.pitch);
    std::copy(src, src + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(row) * g.width);
  }
  return g;
}

}  // namespace quorlen1
