#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/raster/raster_font.h"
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
// width of width pixels; the raster does the same with this font.
TEST(DeviceFont, RequestsGiveTheCellSizesOfBothGeometries) {
  const auto font = OpenDeviceFont();
  ASSERT_TRUE(font);
  struct Case { std::int32_t height, width, ascent; } cases[] = {{30, 10, 25}, {18, 12, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    ScreenFont sized(*font, c.height, c.width);
    EXPECT_EQ(sized.CellHeight(), c.height);
    EXPECT_EQ(sized.AverageWidth(), c.width);
    EXPECT_EQ(sized.Ascent(), c.ascent);
    for (char16_t cp : {u'A', u'i', u'W', u'\u2500', u'\uF001', u'\uF016'}) {
      EXPECT_EQ(sized.Glyph(cp).advance, c.width) << static_cast<unsigned>(cp);
    }
  }
}

}  // namespace
}  // namespace quorlen1
