// Strong and weak sunset filters and the three-level posterisation.

#include <gtest/gtest.h>

#include "support/single_image.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

constexpr std::string_view kWeakCaption = "Quorvel　-　夕焼け(弱)フィルタ実行中...";

// The results by channels, each derived from what the formula means.

// Blue and green halved, rounded down; red kept.
ColorValue channelStrong(ColorValue v) {
  const testing::Rgb c = channelsOf(v);
  return rgb(c.red, c.green / 2, c.blue / 2);
}

// Blue halved, green to three quarters, both rounded down; red kept.
ColorValue channelWeak(ColorValue v) {
  const testing::Rgb c = channelsOf(v);
  return rgb(c.red, 3 * c.green / 4, c.blue / 2);
}

// Each channel to one of three levels by the ranges the posterisation's
// levels give (see PosterisationLevelsByChannel): 255 stays, from the first
// middle input on the middle output, below it 0.
struct Range {
  int32_t firstMiddle, middle;
};
constexpr Range kBlueRange{128, 127}, kGreenRange{127, 127}, kRedRange{127, 128};
int32_t levelOf(Range r, int32_t in) { return in == 255 ? 255 : in >= r.firstMiddle ? r.middle : 0; }

ColorValue channelPosterise(ColorValue v) {
  const testing::Rgb c = channelsOf(v);
  return rgb(levelOf(kRedRange, c.red), levelOf(kGreenRange, c.green), levelOf(kBlueRange, c.blue));
}

TEST(SunsetFilters, WorkedPixels) {
  const ColorValue white = rgb(255, 255, 255);
  const PixelCase cases[] = {
      {"menuMy5", white, rgb(255, 127, 127)},
      {"menuMy5", rgb(0, 0, 1), 0},
      {"menuMy5", rgb(0, 3, 0), rgb(0, 1, 0)},
      {"menuMy5", rgb(77, 0, 0), rgb(77, 0, 0)},
      {"menuMy5", rgb(255, 0, 0), rgb(255, 0, 0)},

      {"menuMy6", white, rgb(255, 191, 127)},
      {"menuMy6", rgb(0, 0, 1), 0},
      {"menuMy6", rgb(0, 3, 0), rgb(0, 2, 0)},
      {"menuMy6", rgb(77, 0, 0), rgb(77, 0, 0)},
      {"menuMy6", rgb(255, 0, 0), rgb(255, 0, 0)},

      {"menuMz3", white, white},
      {"menuMz3", 0, 0},
      {"menuMz3", rgb(127, 127, 127), rgb(128, 127, 0)},
      {"menuMz3", rgb(128, 128, 128), rgb(128, 127, 127)},
  };
  testing::expectPixelCases(cases);
}

// Every input of each channel against the posterisation's range table.
TEST(SunsetFilters, PosterisationLevelsByChannel) {
  std::vector<ColorValue> blues, greens, reds;
  for (int c = 0; c <= 255; ++c) {
    blues.push_back(rgb(0, 0, c));
    greens.push_back(rgb(0, c, 0));
    reds.push_back(rgb(c, 0, 0));
  }
  testing::CommandRun r = testing::runCommand("menuMz3", testing::surfaceOf({blues, greens, reds}));
  for (int c = 0; c <= 255; ++c) {
    EXPECT_EQ(r.c().row(0)[c], rgb(0, 0, levelOf(kBlueRange, c))) << "blue " << c;
    EXPECT_EQ(r.c().row(1)[c], rgb(0, levelOf(kGreenRange, c), 0)) << "green " << c;
    EXPECT_EQ(r.c().row(2)[c], rgb(levelOf(kRedRange, c), 0, 0)) << "red " << c;
  }
}

TEST(SunsetFilters, RandomImagesMatchTheChannelResults) {
  testing::expectRandomImageMatches("menuMy5", channelStrong, 71);
  testing::expectRandomImageMatches("menuMy6", channelWeak, 72);
  testing::expectRandomImageMatches("menuMz3", channelPosterise, 73);
}

TEST(SunsetFilters, CaptionsAndRowDisplays) {
  const ColorValue white = rgb(255, 255, 255);
  testing::expectCaptions("menuMy5", "Quorvel　-　夕焼け(強)フィルタ実行中...", {}, testing::randomSurface(2, 3, 9));
  testing::expectCaptions("menuMy6", kWeakCaption, {}, testing::randomSurface(2, 3, 9));
  // Rows finished, two blanks, the red output of the row's last pixel.
  testing::expectCaptions("menuMz3", kWeakCaption, {"1  0", "2  128", "3  255"},
                          testing::surfaceOf({{white, rgb(0, 9, 9)}, {0, rgb(127, 0, 0)}, {0, white}}));
  testing::expectCaptions("menuMz3", kWeakCaption, {"1  255"}, testing::filled(1, 1, white));
}

}  // namespace
}  // namespace quorvel
