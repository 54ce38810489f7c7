/*
 * Checks the table that turns a device code into a character, and the function that turns a 16-bit
 * screen word into a character, two colours and a half flag. The table is tested first, since the
 * later checks of ordinary characters look their expected value up in it. The fixture supplies 64
 * colour sets made to differ, so that a wrong set or byte gives a wrong colour. Known words come
 * first, then a sweep over all words against the same rules written as plain arithmetic.
 */
#include <gtest/gtest.h>

#include <set>

#include "screen/glyph.h"

namespace quorlen1 {
namespace {

// The three groups of the device character set, written out as ranges so that a
// slip in the table (a transposed digit, a wrong row) shows up here.
bool InRanges(int c, std::initializer_list<std::pair<int, int>> ranges) {
  // Both ends of a range count as inside, so a single code is written with the same number twice.
  for (auto [lo, hi] : ranges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

bool IsIdentityCode(int c) {
  return InRanges(c, {{0x20, 0x7E}, {0xA1, 0xA1}, {0xA3, 0xA3}, {0xA5, 0xA5}, {0xB0, 0xB3},
                      {0xB5, 0xB5}, {0xB9, 0xB9}, {0xBF, 0xBF}, {0xC0, 0xFE}});
}

bool IsPrivateUseCode(int c) {
  return InRanges(c, {{0x00, 0x01}, {0x08, 0x0D}, {0x16, 0x1F}, {0x7F, 0x8F}, {0xA0, 0xA0},
                      {0xA2, 0xA2}, {0xA6, 0xAF}, {0xB4, 0xB4}, {0xB6, 0xB8}, {0xBA, 0xBE}});
}

TEST(GlyphMap, ThreeGroupsCoverEveryCodeOnce) {
  int identity = 0, privateUse = 0, other = 0;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char16_t cp = GlyphMap[static_cast<unsigned>(c)];
    EXPECT_NE(cp, 0);
    // The two lists must not overlap; otherwise the first branch would win and hide the slip.
    ASSERT_FALSE(IsIdentityCode(c) && IsPrivateUseCode(c));
    if (IsIdentityCode(c)) {
      EXPECT_EQ(cp, c);
      ++identity;
    } else if (IsPrivateUseCode(c)) {
      EXPECT_EQ(cp, 0xF000 + c);
      ++privateUse;
    } else {
      // What is in neither list must map to something else altogether: not to itself and not into
      // the private use area.
      EXPECT_NE(cp, c);
      EXPECT_FALSE(cp >= 0xE000 && cp <= 0xF8FF) << "a standard character, not private use";
      ++other;
    }
  }
  // The three counts add up to 256. They catch a range edited by mistake above even where the
  // table still agrees with it.
  EXPECT_EQ(identity, 168);
  EXPECT_EQ(privateUse, 56);
  EXPECT_EQ(other, 32);
}

// Names all 32 codes that the test above only counts as other, each with its exact character.
TEST(GlyphMap, StandardCharactersOutsideTheIdentityGroup) {
  const std::pair<int, char16_t> cases[] = {
      {0x02, 0x2190}, {0x03, 0x2192}, {0x04, 0x2191}, {0x05, 0x2193}, {0x06, 0x25C0},
      {0x07, 0x25B6}, {0x0E, 0x2023}, {0x0F, 0x2022}, {0x10, 0x0394}, {0x11, 0x03C0},
      {0x12, 0x03A3}, {0x13, 0x03A9}, {0x14, 0x2248}, {0x15, 0x221A}, {0x90, 0x2500},
      {0x91, 0x2502}, {0x92, 0x253C}, {0x93, 0x254B}, {0x94, 0x2524}, {0x95, 0x251C},
      {0x96, 0x2534}, {0x97, 0x252C}, {0x98, 0x252B}, {0x99, 0x2523}, {0x9A, 0x253B},
      {0x9B, 0x2533}, {0x9C, 0x2518}, {0x9D, 0x2514}, {0x9E, 0x2510}, {0x9F, 0x250C},
      {0xA4, 0x20AC}, {0xFF, 0x221E},
  };
  for (auto [code, cp] : cases) {
    EXPECT_EQ(GlyphMap[static_cast<unsigned>(code)], cp) << "code " << code;
  }
  // No two codes may share a character; one duplicate would bring the size down to 255.
  std::set<char16_t> distinct(GlyphMap.begin(), GlyphMap.end());
  EXPECT_EQ(distinct.size(), 256u);
}

class SelectGlyphTest : public ::testing::Test {
 protected:
  // Byte 0 is the lowest byte of the word, the order in which SelectGlyph's expected colours are
  // read below.
  static std::uint32_t Set(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3 = 0) {
    return b0 | (std::uint32_t{b1} << 8) | (std::uint32_t{b2} << 16) | (std::uint32_t{b3} << 24);
  }
  void SetUp() override {
    // Every set distinct, so that a wrong set or byte shows in the colours.
    for (unsigned i = 0; i < 64; ++i) {
      // Byte 0 runs from 0 to 252 and byte 1 back from 252 to 0, so both differ in each set. Byte
      // 2 wraps at set 22, where 264 becomes 8.
      colors[i] = Set(static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(0xFC - i * 4),
                      static_cast<std::uint8_t>(i * 12), 0x5A);
    }
    // Sets 6 and 7 are neighbours with different colours. Word 0x1E41 has 7 in its top six bits,
    // so using those directly for an ordinary character would give green instead of black behind
    // it.
    colors[6] = Set(0x00, 0xFC, 0x54, 0xFF);
    colors[7] = Set(0x30, 0x0C, 0xE4, 0xFF);
    colors[3] = Set(0xC0, 0x54, 0xFC, 0xFF);
    colors[2] = Set(0x0C, 0xA8, 0x30, 0xFF);
  }
  std::array<std::uint32_t, 64> colors{};
};

constexpr ColorRef kBlack = MakeRgb(0, 0, 0);
constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kRed = MakeRgb(255, 0, 0);
constexpr ColorRef kGreen = MakeRgb(0, 255, 0);
constexpr ColorRef kBlue = MakeRgb(0, 0, 255);

TEST_F(SelectGlyphTest, ChoicesForKnownWords) {
  struct Case {
    std::uint16_t word;
    GlyphKind kind;
    char16_t codePoint;
    ColorRef bk, text;
    bool lowerHalf;
  };
  // For 0x1E41 the top five bits are 3, which gives set 3 x 2 = 6. Bits 7 to 1 give 0x40, bit 10
  // adds one to make 0x41, and bit 0 marks the lower half.
  const Case cases[] = {
      // The member bit is set, yet the even set 6 colours an ordinary character.
      {0x1E40, GlyphKind::Ordinary, 0x0041, kBlack, kWhite, false},
      {0x1E41, GlyphKind::Ordinary, 0x0041, kBlack, kWhite, true},
      {0x1A40, GlyphKind::Ordinary, 0x0040, kBlack, kWhite, false},
      // Pair glyphs take the set the member bit selects, text from byte 2.
      {0x0C0C, GlyphKind::PairGlyph, 0xF00D, kRed, kWhite, false},
      {0x080C, GlyphKind::PairGlyph, 0xF00D, kBlue, kGreen, false},
      {0x0041, GlyphKind::Ordinary, 0x0040, ColorByteToRgb(0), ColorByteToRgb(0xFC), true},
      {0x0341, GlyphKind::Ordinary, 0x0040, ColorByteToRgb(0), ColorByteToRgb(0xFC), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "word 0x" << c.word);
    const GlyphChoice g = SelectGlyph(c.word, colors);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.codePoint, c.codePoint);
    EXPECT_EQ(g.bkColor, c.bk);
    EXPECT_EQ(g.textColor, c.text);
    EXPECT_EQ(g.lowerHalf, c.lowerHalf);
  }
}

// Both codes of a pair give the same character, the odd one: 0x0000 and 0x0400 are both 0xF001.
// The ordinary list holds the codes in between and just after, where bit 10 still picks one of two
// characters.
TEST_F(SelectGlyphTest, PairGlyphsAndTheirNeighbours) {
  const std::pair<std::uint16_t, char16_t> pairs[] = {
      {0x0000, 0xF001}, {0x0400, 0xF001}, {0x0001, 0xF001}, {0x0008, 0xF009}, {0x0408, 0xF009},
      {0x000A, 0xF00B}, {0x040A, 0xF00B}, {0x000C, 0xF00D}, {0x040C, 0xF00D}, {0x000D, 0xF00D}};
  for (auto [w, cp] : pairs) {
    const GlyphChoice g = SelectGlyph(w, colors);
    EXPECT_EQ(g.kind, GlyphKind::PairGlyph) << w;
    EXPECT_EQ(g.codePoint, cp) << w;
  }
  const std::pair<std::uint16_t, char16_t> ordinary[] = {
      {0x0002, 0x2190}, {0x0406, 0x25B6}, {0x000E, 0x2023}, {0x040E, 0x2022}, {0x0006, 0x25C0}};
  for (auto [w, cp] : ordinary) {
    const GlyphChoice g = SelectGlyph(w, colors);
    EXPECT_EQ(g.kind, GlyphKind::Ordinary) << w;
    EXPECT_EQ(g.codePoint, cp) << w;
  }
  const GlyphChoice low = SelectGlyph(0x0001, colors);
  EXPECT_TRUE(low.lowerHalf);
  EXPECT_EQ(low.bkColor, ColorByteToRgb(ColorSetByte(colors[0], 0)));
  // The highest word reaches set 31 x 2 = 62; ordinary characters never use set 63.
  const GlyphChoice last = SelectGlyph(0xFFFF, colors);
  EXPECT_EQ(last.kind, GlyphKind::Ordinary);
  EXPECT_EQ(last.codePoint, 0x221E);
  EXPECT_EQ(last.textColor, ColorByteToRgb(ColorSetByte(colors[62], 1)));
  EXPECT_TRUE(last.lowerHalf);
}

// Over all 65,536 words: the kind depends on bits 7..1 only, bits 9..8 never
// matter, the colours come from the right set and byte, byte 3 is never read.
TEST_F(SelectGlyphTest, EveryWordFollowsTheRules) {
  std::array<std::uint32_t, 64> noisy = colors;
  for (auto& set : noisy) set ^= 0xFF000000u;  // byte 3 only
  std::array<std::uint32_t, 64> otherByte = colors;
  // The counter is wider than 16 bits; a 16-bit one would wrap to 0 after 0xFFFF and the loop
  // would not end.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const auto w = static_cast<std::uint16_t>(v);
    const GlyphChoice g = SelectGlyph(w, colors);
    const unsigned pairCode = (v & 0xFE);
    const bool pair = pairCode == 0 || pairCode == 8 || pairCode == 10 || pairCode == 12;
    // ASSERT stops at the first wrong word, where EXPECT could report thousands.
    ASSERT_EQ(g.kind == GlyphKind::PairGlyph, pair) << v;
    ASSERT_NE(g.codePoint, 0) << v;
    // A pair glyph uses all six top bits as its set, 0 to 63. An ordinary character has spent bit
    // 10 on its code, so five bits remain and only even sets come out.
    const unsigned set = pair ? (v >> 10) : ((v >> 11) * 2);
    ASSERT_LE(set, pair ? 63u : 62u);
    ASSERT_EQ(g.bkColor, ColorByteToRgb(static_cast<std::uint8_t>(colors[set] & 0xFF))) << v;
    ASSERT_EQ(g.textColor,
              ColorByteToRgb(static_cast<std::uint8_t>(colors[set] >> (pair ? 16 : 8)))) << v;
    ASSERT_EQ(g.codePoint, pair ? 0xF001 + pairCode
                                : GlyphMap[(v & 0xFE) + ((v >> 10) & 1)]) << v;
    const GlyphChoice n = SelectGlyph(w, noisy);
    ASSERT_TRUE(n.bkColor == g.bkColor && n.textColor == g.textColor) << v;
    const GlyphChoice shifted = SelectGlyph(static_cast<std::uint16_t>(v ^ 0x300), colors);
    ASSERT_TRUE(shifted.kind == g.kind && shifted.codePoint == g.codePoint &&
                shifted.bkColor == g.bkColor && shifted.textColor == g.textColor &&
                shifted.lowerHalf == g.lowerHalf) << v;
    // The byte a kind does not use never changes its colours.
    otherByte[set] = colors[set] ^ (pair ? 0x0000FF00u : 0x00FF0000u);
    const GlyphChoice o = SelectGlyph(w, otherByte);
    // Restored at once, so that the next word again sees a single changed set.
    otherByte[set] = colors[set];
    ASSERT_TRUE(o.bkColor == g.bkColor && o.textColor == g.textColor) << v;
  }
}

}  // namespace
}  // namespace quorlen1
