// Rounding rules, channel splits and the two means.
#include <gtest/gtest.h>

#include "raster/color_value.h"
#include "raster/hex_channels.h"
#include "raster/means.h"
#include "raster/numeric.h"
#include "support/hex_texts.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

// Holds colour arithmetic to hand-worked values and then to a second way of computing the same
// number, over whole ranges or repeatable random pairs. toInt32 and splitChannels are checked
// against fixed values and also serve as the yardstick for halfTiesToEven, meanWhole and
// meanTruncated, so a break in either shows up there too.
TEST(NumericRules, DivAndModTruncateTowardZero) {
  EXPECT_EQ(-1 / 65536, 0);
  EXPECT_EQ(-3 / 2, -1);
  EXPECT_EQ(-1 % 256, -1);
}

TEST(NumericRules, ToIntRoundsHalvesToEven) {
  struct Case {
    double in;
    int out;
  };
  // The last input is the largest double below one half: adding 0.5 to it rounds to 1.0, so a
  // conversion built as floor(x + 0.5) would give 1 here.
  for (const Case c : {Case{0.5, 0},
                       {1.5, 2},
                       {2.5, 2},
                       {3.5, 4},
                       {127.5, 128},
                       {253.5, 254},
                       {254.5, 254},
                       {-0.5, 0},
                       {-1.5, -2},
                       {0.49999999999999994, 0}}) {
    EXPECT_EQ(toInt16(c.in), c.out) << c.in;
    EXPECT_EQ(toInt32(c.in), c.out) << c.in;
  }
}

TEST(NumericRules, WholeNumberHalvingMatchesToInt32OfRealHalf) {
  for (int64_t sum = -70000; sum <= 70000; ++sum) {
    // Halving is exact in a double, so only the tie rule is compared: 5 gives 2.5 and then 2, 7
    // gives 3.5 and then 4.
    ASSERT_EQ(halfTiesToEven(sum), toInt32(static_cast<double>(sum) / 2)) << sum;
  }
  for (int64_t sum : {int64_t{33554430}, int64_t{33554429}, int64_t{16777214}, int64_t{-2}}) {
    EXPECT_EQ(halfTiesToEven(sum), toInt32(static_cast<double>(sum) / 2)) << sum;
  }
}

TEST(ChannelSplit, PartsAndChannels) {
  const ColorValue v = 10 + 256 * 20 + 65536 * 30;
  EXPECT_EQ(splitChannels(v), (Channels{10, 20, 30}));
  EXPECT_EQ(bluePart(v), 30 * 65536);
  EXPECT_EQ(greenPart(v), 20 * 256);
  EXPECT_EQ(redPart(v), 10);
  EXPECT_EQ(composeColor(10, 20, 30), v);
}

TEST(HexChannels, SplitsByTextLength) {
  struct Case {
    ColorValue v;
    const char* blue;
    const char* green;
    const char* red;
  };
  for (const Case c : {Case{0, "&H00", "&H00", "&H00"},
                       {15, "&H00", "&H00", "&H0F"},
                       {16777215, "&HFF", "&HFF", "&HFF"},
                       {4095, "&H00", "&H0F", "&HFF"},
                       {65536, "&H01", "&H00", "&H00"},
                       {0xABCD, "&H00", "&HAB", "&HCD"},
                       {0x1FFFF, "&H01", "&HFF", "&HFF"}}) {
    ChannelTexts texts;
    ASSERT_TRUE(splitHexChannels(c.v, texts)) << c.v;
    EXPECT_EQ(texts.blue, c.blue) << c.v;
    EXPECT_EQ(texts.green, c.green) << c.v;
    EXPECT_EQ(texts.red, c.red) << c.v;
  }
}

TEST(HexChannels, LongTextsLeaveThePreviousTexts) {
  ChannelTexts texts{"&H01", "&H02", "&H03"};
  // Each of these needs seven or eight hex digits, beyond the six that three channels take:
  // 16777216 is 1000000.
  for (ColorValue v : {-1, 16777216, 0x7FFFFFFF, -16777216}) {
    EXPECT_FALSE(splitHexChannels(v, texts)) << v;
    EXPECT_EQ(texts.blue, "&H01");
    EXPECT_EQ(texts.red, "&H03");
  }
  EXPECT_EQ(hexValue(""), 0);
  EXPECT_EQ(hexValue("&H0F"), 15);
  EXPECT_EQ(hexValue("&HFF"), 255);
}

// The numeric split the loops use must agree with the texts for every value.
TEST(HexChannels, NumericSplitAgreesWithTextsForEveryValue) {
  // Both outlive each call so that a refused split is compared too: after the loop each channel
  // holds 255 from 16777215, and the refused values below must leave that in place.
  ChannelTexts texts;
  HexChannelValues values;
  auto agree = [&](ColorValue v) {
    const bool textSplit = splitHexChannels(v, texts);
    const bool valueSplit = splitHexChannelValues(v, values);
    return textSplit == valueSplit && hexValue(texts.blue) == values.blue && hexValue(texts.green) == values.green &&
           hexValue(texts.red) == values.red;
  };
  for (ColorValue v = 0; v <= 16777215; v += 1) {
    if (!agree(v)) FAIL() << v;
  }
  for (ColorValue v : {-1, -16777216, 16777216, 0x10000000}) EXPECT_TRUE(agree(v)) << v;
}

TEST(Means, WorkedPairs) {
  struct Case {
    ColorValue v, w, truncated, whole;
  };
  // {256, 0} tells the means apart: by channel, green 1 / 2 is 0, while halving the whole number
  // gives 128, which lands in red. For 16777215 the half 8388607.5 is a tie that goes to the even
  // 8388608.
  for (const Case c :
       {Case{256, 0, 0, 128}, {65536, 0, 0, 32768}, {3, 0, 1, 2}, {1, 0, 0, 0}, {16777215, 0, 127 * 65793, 8388608}}) {
    EXPECT_EQ(meanTruncated(c.v, c.w), c.truncated) << c.v << "," << c.w;
    EXPECT_EQ(meanWhole(c.v, c.w), c.whole) << c.v << "," << c.w;
  }
}

TEST(Means, MatchTheirDefinitionsOnRandomPairs) {
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<ColorValue>(state >> 8);
  };
  for (int i = 0; i < 200000; ++i) {
    const ColorValue v = next();
    // Every 97th pair takes -1, which is no 24-bit colour: meanWhole must still hold for it, while
    // meanTruncated is compared only for w >= 0.
    const ColorValue w = i % 97 == 0 ? -1 : next();
    EXPECT_EQ(meanWhole(v, w), toInt32(v * 0.5 + w * 0.5)) << v << "," << w;
    if (w >= 0) {
      const Channels a = splitChannels(v), b = splitChannels(w);
      EXPECT_EQ(meanTruncated(v, w), composeColor((a.red + b.red) / 2, (a.green + b.green) / 2, (a.blue + b.blue) / 2));
    }
  }
}

}  // namespace
}  // namespace quorvel
