/*
 * Pins down how a 16-bit screen word splits into colour pair, colour set, character code and half,
 * and how a colour byte becomes RGB. Tables of known values fix the exact bit positions, and loops
 * over the whole input range then check the rules that hold between the fields.
 */
#include <gtest/gtest.h>

#include "screen/color.h"
#include "screen/screen_word.h"

namespace quorlen1 {
namespace {

struct WordCase {
  std::uint16_t word;
  int colorPair, colorSet, charCode;
  bool lowerHalf;
};

TEST(ScreenWord, FieldsOfKnownWords) {
  // 0x1E41 shows the split: shifted right by 11 it gives pair 3, by 10 it gives set 7; bits 7..1
  // give 0x40, bit 10 adds 1 for code 0x41, and bit 0 marks the lower half.
  const WordCase cases[] = {
      {0x1E40, 3, 7, 0x41, false}, {0x1E41, 3, 7, 0x41, true}, {0x1A40, 3, 6, 0x40, false},
      {0x0401, 0, 1, 1, true},     {0xFFFF, 31, 63, 255, true}, {0x0000, 0, 0, 0, false},
      {0x0300, 0, 0, 0, false},    {0x04FE, 0, 1, 0xFF, false}, {0x00FF, 0, 0, 0xFE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "word 0x" << c.word);
    EXPECT_EQ(ColorPair(c.word), c.colorPair);
    EXPECT_EQ(ColorSet(c.word), c.colorSet);
    EXPECT_EQ(CharCode(c.word), c.charCode);
    EXPECT_EQ(IsLowerHalf(c.word), c.lowerHalf);
  }
}

// Properties that must hold for every one of the 65,536 words.
TEST(ScreenWord, EveryWordStaysInRangeAndIgnoresBits9And8) {
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap to 0 after 0xFFFF and the
  // loop would not end.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const auto w = static_cast<std::uint16_t>(v);
    const int code = CharCode(w);
    ASSERT_GE(code, 0);
    ASSERT_LE(code, 255);
    ASSERT_LE(ColorPair(w), 31);
    ASSERT_LE(ColorSet(w), 63);
    // Bit 10 counts twice: it picks the set within the colour pair and is also the lowest bit of
    // the character code.
    ASSERT_EQ(ColorSet(w), 2 * ColorPair(w) + static_cast<int>((v >> 10) & 1)) << v;
    // The character's pair is bits 7..1, its member is bit 10.
    ASSERT_EQ(code >> 1, static_cast<int>((v >> 1) & 0x7F)) << v;
    ASSERT_EQ(code & 1, static_cast<int>((v >> 10) & 1)) << v;
    ASSERT_EQ(IsLowerHalf(w), (v & 1) != 0);
    for (unsigned bits98 = 0; bits98 < 4; ++bits98) {
      const auto other = static_cast<std::uint16_t>((v & ~0x300u) | (bits98 << 8));
      ASSERT_EQ(CharCode(other), code);
      ASSERT_EQ(ColorSet(other), ColorSet(w));
      ASSERT_EQ(IsLowerHalf(other), IsLowerHalf(w));
    }
  }
}

TEST(ColorByte, KnownBytes) {
  struct Case {
    std::uint8_t byte;
    int r, g, b;
  };
  // Two bits per channel from the top, red first, each level worth 85: 0xE4 is 11 10 01 00, so
  // 255, 170, 85, with the last two bits dropped.
  const Case cases[] = {
      {0xE4, 255, 170, 85}, {0x30, 0, 255, 0},     {0x00, 0, 0, 0},    {0x03, 0, 0, 0},
      {0xFC, 255, 255, 255}, {0xFF, 255, 255, 255}, {0x0C, 0, 0, 255}, {0xC0, 255, 0, 0},
      {0x54, 85, 85, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "byte " << int(c.byte));
    const ColorRef rgb = ColorByteToRgb(c.byte);
    EXPECT_EQ(RedOf(rgb), c.r);
    EXPECT_EQ(GreenOf(rgb), c.g);
    EXPECT_EQ(BlueOf(rgb), c.b);
    EXPECT_EQ(rgb >> 24, 0u);
  }
}

TEST(ColorByte, EveryByteGivesFourLevelsPerChannelAndIgnoresLowBits) {
  for (unsigned b = 0; b < 256; ++b) {
    const ColorRef rgb = ColorByteToRgb(static_cast<std::uint8_t>(b));
    EXPECT_EQ(rgb, ColorByteToRgb(static_cast<std::uint8_t>(b & 0xFC)));
    for (unsigned channel : {RedOf(rgb), GreenOf(rgb), BlueOf(rgb)}) {
      EXPECT_TRUE(channel == 0 || channel == 85 || channel == 170 || channel == 255) << b;
    }
  }
  // Red sits in the lowest byte, so the hex value reads blue, green, red.
  EXPECT_EQ(MakeRgb(1, 2, 3), 0x030201u);
}

TEST(ColorSetByte, PicksBytesLowestFirst) {
  const std::uint32_t set = 0x44332211u;
  EXPECT_EQ(ColorSetByte(set, 0), 0x11);
  EXPECT_EQ(ColorSetByte(set, 1), 0x22);
  EXPECT_EQ(ColorSetByte(set, 2), 0x33);
  EXPECT_EQ(ColorSetByte(set, 3), 0x44);
}

}  // namespace
}  // namespace quorlen1
