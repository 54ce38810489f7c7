#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <string>

#include "platform/raster/raster_font.h"
#include "platform/raster/snapshot_image.h"
#include "screen/glyph.h"

namespace quorlen1 {
namespace {

std::unique_ptr<RasterFont> OpenDeviceFont() {
  std::string error;
  auto font = RasterFont::Open(QUORLEN1_TEST_FONT, &error);
  EXPECT_TRUE(font) << error;
  return font;
}

TEST(DeviceFont, NamedTarnwickAndCoversEveryCodeTheScreenCanAskFor) {
  const auto font = OpenDeviceFont();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->FamilyName(), "Tarnwick");
  EXPECT_EQ(font->StyleName(), "Regular");
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    // What glyph selection can hand on for this code, for either kind of word.
    const char16_t cp = IsPairGlyphCode(code) ? PairGlyphCodePoint(code) : GlyphMap[static_cast<unsigned>(code)];
    EXPECT_TRUE(font->HasCodePoint(cp)) << std::hex << static_cast<unsigned>(cp);
    EXPECT_TRUE(font->HasCodePoint(GlyphMap[static_cast<unsigned>(code)]));
  }
  EXPECT_FALSE(font->HasCodePoint(0xF0FF));  // the check can fail
}

// GDI maps CreateFont(height, width) to a cell of height pixels and an average
// width of width pixels; every glyph advances by exactly that width, the baseline
// sits on a whole pixel, and box lines reach all four edges of the cell.
TEST(DeviceFont, RequestsOfBothGeometriesGiveWholePixelCells) {
  const auto font = OpenDeviceFont();
  ASSERT_TRUE(font);
  struct Case { std::int32_t height, width, ascent; } cases[] = {{30, 10, 25}, {18, 12, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    ScreenFont sized(*font, c.height, c.width);
    EXPECT_EQ(sized.Ascent(), c.ascent);
    for (char16_t cp : {u'A', u'i', u'W', u'\u2500', u'\uF001', u'\uF016'}) {
      EXPECT_EQ(sized.Glyph(cp).advance, c.width) << static_cast<unsigned>(cp);
    }
    const GlyphImage& across = sized.Glyph(u'\u253C');  // light cross
    EXPECT_LE(across.left, 0);
    EXPECT_GE(across.left + across.width, c.width);
    EXPECT_LE(across.top, 0);
    EXPECT_GE(across.top + across.height, c.height);
  }
}

// A set QUORLEN1_FONT wins even when wrong, so the mistake is reported, not hidden.
TEST(DeviceFont, FoundThroughTheEnvironmentElseBesideTheProgramOrInTheSources) {
  ::unsetenv("QUORLEN1_FONT");
  const std::string found = FindDeviceFont();
  ASSERT_FALSE(found.empty());
  std::string error;
  const auto font = RasterFont::Open(found, &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->FamilyName(), "Tarnwick");
  ::setenv("QUORLEN1_FONT", "/nonexistent/Other.ttf", 1);
  EXPECT_EQ(FindDeviceFont(), "/nonexistent/Other.ttf");
  ::unsetenv("QUORLEN1_FONT");
}

}  // namespace
}  // namespace quorlen1
