// Monotone, binarisation, negative, the rounded monotone, the blue
// binarisation and the rounded shift.
#include <cmath>

#include <gtest/gtest.h>

#include "filters/tone.h"
#include "raster/hex_channels.h"
#include "support/hex_texts.h"
#include "support/single_image.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

constexpr std::string_view kMonotoneCaption = "Quorvel　-　モノトーン実行中...";
constexpr std::string_view kNegativeCaption = "Quorvel　-　ネガポジ反転実行中...";

// The commands' results by channels, in whole numbers, each derived on its
// own from what the formula means rather than written as the program writes it.

// grey = (round(blue × 256 / 255) + round(green × 256 / 255) + red) div 3
// (no quotient lies on a half), shown as red grey, green and blue
// grey × 255 div 256.
ColorValue channelMonotone(ColorValue v) {
  const testing::Rgb c = channelsOf(v);
  auto onScale256 = [](int32_t channel) { return (512 * channel + 255) / 510; };
  const int32_t grey = (onScale256(c.blue) + onScale256(c.green) + c.red) / 3;
  return rgb(grey, grey * 255 / 256, grey * 255 / 256);
}

// round((red + green + blue) / 3): a third never lies on a half.
ColorValue channelRoundedMonotone(ColorValue v) {
  const testing::Rgb c = channelsOf(v);
  const int32_t grey = (c.red + c.green + c.blue + 1) / 3;
  return rgb(grey, grey, grey);
}

// v / 256 to the nearest whole number, a half to the even one.
ColorValue nearestShift(ColorValue v) {
  const int32_t q = v >> 8, rest = v & 0xFF;
  return rest > 128 || (rest == 128 && (q & 1)) ? q + 1 : q;
}

// Whether the text split agrees with the channels: the rounded monotone's
// texts hold them for every value of a picture.
ColorValue textRoundedMonotone(ColorValue v) {
  ChannelTexts texts;
  EXPECT_TRUE(splitHexChannels(v, texts));
  const int32_t sum = hexValue(texts.red) + hexValue(texts.green) + hexValue(texts.blue);
  EXPECT_EQ(sum, channelsOf(v).red + channelsOf(v).green + channelsOf(v).blue);
  return channelRoundedMonotone(v);
}

// The pixel of the negative shows each channel as 255 minus its source.
ColorValue shownNegative(ColorValue v) { return 0xFFFFFF - v; }

TEST(ToneFilters, WorkedPixels) {
  const ColorValue white = rgb(255, 255, 255);
  const PixelCase cases[] = {
      {"menuMz5", white, rgb(255, 254, 254)},
      {"menuMz5", 0, 0},
      {"menuMz5", rgb(128, 128, 128), rgb(128, 127, 127)},
      {"menuMz5", rgb(255, 0, 0), rgb(85, 84, 84)},
      {"menuMz5", rgb(0, 255, 0), rgb(85, 84, 84)},
      {"menuMz5", rgb(0, 0, 255), rgb(85, 84, 84)},
      {"menuMz5", rgb(100, 150, 200), rgb(150, 149, 149)},
      {"menuMz5", rgb(0, 0, 127), rgb(42, 41, 41)},  // b1 = 127
      {"menuMz5", rgb(0, 0, 128), rgb(43, 42, 42)},  // b1 = 129
      {"menuMz5", rgb(1, 0, 0), 0},                  // grey 0 stays black

      {"menuMx3", 9999999, 0},
      {"menuMx3", 10000000, white},
      {"menuMx3", rgb(0, 0, 153), white},
      {"menuMx3", rgb(255, 255, 151), 0},
      {"menuMx3", white, white},
      {"menuMx3", 0, 0},

      {"menuMz1", 0, white},
      {"menuMz1", white, 0},
      {"menuMz1", rgb(10, 20, 30), rgb(245, 235, 225)},

      {"menuMy2", rgb(1, 1, 2), rgb(1, 1, 1)},
      {"menuMy2", rgb(1, 2, 2), rgb(2, 2, 2)},
      {"menuMy2", white, white},
      {"menuMy2", 0, 0},
      {"menuMy2", rgb(255, 0, 0), rgb(85, 85, 85)},
      {"menuMy2", rgb(100, 150, 200), rgb(150, 150, 150)},

      {"menuMx2", 0, 8388608},
      {"menuMx2", 9999999, 8388608},
      {"menuMx2", 10000000, 13388608},
      {"menuMx2", white, 13388608},

      {"menuMz2", rgb(128, 2, 5), 1282},
      {"menuMz2", rgb(128, 3, 5), 1284},
      {"menuMz2", rgb(127, 3, 5), 1283},
      {"menuMz2", rgb(129, 2, 5), 1283},
      {"menuMz2", rgb(200, 255, 255), 65536},
      {"menuMz2", rgb(127, 255, 255), 65535},
  };
  testing::expectPixelCases(cases);
}

TEST(ToneFilters, NegativeHandsOnTheWholeComplement) {
  EXPECT_EQ(negate(0), -1);
  EXPECT_EQ(negate(16777215), -16777216);
  EXPECT_EQ(negate(rgb(10, 20, 30)) & 0xFFFFFF, rgb(245, 235, 225));
}

TEST(ToneFilters, ScaledCompositionPlacesGreenAndBlueOneLower) {
  EXPECT_EQ(composeScaledColor(255, 255, 255), rgb(255, 254, 254));
  EXPECT_EQ(composeScaledColor(0, 0, 0), 0);
  EXPECT_EQ(composeScaledColor(1, 1, 1), rgb(1, 0, 0));
  for (int c = 1; c <= 255; ++c) ASSERT_EQ(composeScaledColor(c, c, c), rgb(c, c - 1, c - 1)) << c;
}

TEST(ToneFilters, RandomImagesMatchTheChannelResults) {
  struct Case {
    std::string_view command;
    ColorValue (*reference)(ColorValue);
  };
  const Case cases[] = {
      {"menuMz5", channelMonotone},
      // Every value of a picture lies below 20000000.
      {"menuMx3", [](ColorValue v) { return v >= 10000000 ? rgb(255, 255, 255) : 0; }},
      {"menuMz1", shownNegative},
      {"menuMy2", textRoundedMonotone},
      {"menuMx2", [](ColorValue v) { return v >= 10000000 ? rgb(64, 75, 204) : rgb(0, 0, 128); }},
      {"menuMz2", nearestShift},
  };
  uint32_t seed = 41;
  for (const Case& c : cases) testing::expectRandomImageMatches(c.command, c.reference, seed++);
}

TEST(ToneFilters, CaptionsAndRowDisplays) {
  using Rows = std::vector<std::string>;
  struct Case {
    std::string_view command, running;
    Rows rows;
  };
  const Case cases[] = {
      {"menuMz5", kMonotoneCaption, {}},
      {"menuMx3", "Quorvel　-　白黒二値化実行中...", {}},
      {"menuMz1", kNegativeCaption, {}},
      {"menuMy2", kMonotoneCaption, {"1", "2", "3"}},
      {"menuMx2", kMonotoneCaption, {"1,45", "2,45", "3,45"}},  // 3 rows of 15 twips
      {"menuMz2", kNegativeCaption, {}},
  };
  for (const Case& c : cases) testing::expectCaptions(c.command, c.running, c.rows, testing::randomSurface(2, 3, 9));
}

// A value the hexadecimal split cannot take is asked about with "?a", and
// the pixel is made from the texts the previous pixel left.
TEST(ToneFilters, RoundedMonotoneKeepsThePreviousTextsAfterAFailedSplit) {
  testing::CommandRun r = testing::runCommand("menuMy2", testing::surfaceOf({{rgb(3, 6, 9), 16777216, rgb(0, 0, 3)}}));
  EXPECT_EQ(r.c().row(0)[1], rgb(6, 6, 6));
  EXPECT_EQ(r.c().row(0)[2], rgb(1, 1, 1));
  int asked = 0;
  for (const std::string& e : r.host.visible()) asked += e == "message: ?a";
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace quorvel
