#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/draw.h"

namespace quorlen1 {
namespace {

// Records every call on the surface, in order.
class RecordingSurface : public TextSurface {
 public:
  struct Call {
    char op;  // 'B' background, 'T' text colour, 'O' text out
    ColorRef color = 0;
    std::int32_t x = 0, y = 0;
    Rect clip{};
    char16_t ch = 0;
  };
  void SetBkColor(ColorRef c) override { calls.push_back({'B', c}); }
  void SetTextColor(ColorRef c) override { calls.push_back({'T', c}); }
  void TextOutClipped(std::int32_t x, std::int32_t y, const Rect& clip, char16_t ch) override {
    calls.push_back({'O', 0, x, y, clip, ch});
  }
  std::vector<Call> calls;
};

TEST(DrawScreen, ThreeCallsPerCellInLayoutOrder) {
  for (int mode : {16, 32}) {
    SCOPED_TRACE(mode);
    ScreenSnapshot s;
    s.cols = 3;
    s.rows = 2;
    s.tileMode = mode;
    // Same colours twice in a row, a pair glyph with its lower half, an ordinary
    // lower half.
    s.words = {0x0041, 0x0041, 0x0C0D, 0x1E43, 0x0008, 0x0090};
    for (unsigned i = 0; i < 64; ++i) s.colors[i] = 0x00E4301Cu + i * 0x01040404u;
    RecordingSurface rec;
    DrawScreen(s, rec);
    std::vector<ScreenCell> cells;
    LayoutCells(s, [&cells](const ScreenCell& c) { cells.push_back(c); });
    ASSERT_EQ(rec.calls.size(), 3 * cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& b = rec.calls[3 * i];
      const auto& t = rec.calls[3 * i + 1];
      const auto& o = rec.calls[3 * i + 2];
      ASSERT_EQ(std::string({b.op, t.op, o.op}), "BTO");
      EXPECT_EQ(b.color, cells[i].glyph.bkColor);
      EXPECT_EQ(t.color, cells[i].glyph.textColor);
      EXPECT_EQ(o.x, cells[i].x);
      EXPECT_EQ(o.y, cells[i].yText);
      EXPECT_EQ(o.clip.top, cells[i].clipRect.top);
      EXPECT_EQ(o.clip.bottom, cells[i].clipRect.bottom);
      EXPECT_EQ(o.clip.right, cells[i].clipRect.right);
      EXPECT_EQ(o.ch, cells[i].glyph.codePoint);
    }
    // The pair glyph (code 13) of row 0: its own code point and half-height clip.
    EXPECT_EQ(rec.calls[8].ch, 0xF00D);
    EXPECT_EQ(rec.calls[8].clip.bottom - rec.calls[8].clip.top, mode == 32 ? 9 : 15);
    EXPECT_EQ(rec.calls[8].y, rec.calls[8].clip.top - (mode == 32 ? 9 : 15));
  }
}

TEST(DrawScreen, EmptyScreenDrawsNothing) {
  ScreenSnapshot s;
  RecordingSurface rec;
  DrawScreen(s, rec);
  s.rows = 4;  // cols still 0
  DrawScreen(s, rec);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace quorlen1
