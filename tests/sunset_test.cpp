// Strong and weak sunset filters and the three-level posterisation.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "support/single_image.h"

namespace quorvel {
namespace {

using testing::PixelCase;
using testing::rgb;

constexpr std::string_view kWeakCaption = "Quorvel　-　夕焼け(弱)フィルタ実行中...";

struct Parts {
  int32_t blue, green, red;
};
Parts partsOf(ColorValue c) {
  const int32_t pb = (c / 65536) * 65536;
  return {pb, (c / 256) * 256 - pb, c % 256};
}

ColorValue wordedStrong(ColorValue c) {
  const Parts p = partsOf(c);
  return (p.blue / 131072) * 65536 + (p.green / 512) * 256 + (p.red * 2) / 2;
}

ColorValue wordedWeak(ColorValue c) {
  const Parts p = partsOf(c);
  const int32_t n = static_cast<int32_t>(std::nearbyint(p.green * 1.5));
  return (p.blue / 131072) * 65536 + (n / 512) * 256 + p.red;
}

ColorValue wordedPosterise(ColorValue c) {
  const Parts p = partsOf(c);
  auto level = [](int32_t part, int32_t scale) {
    const int32_t d = 255 * scale + 1;
    const int32_t l = static_cast<int32_t>(std::nearbyint(static_cast<double>(part + 1) / d * 256));
    return l / 128;
  };
  const int32_t blue = (level(p.blue, 65536) * 16711681) / 131072;
  const int32_t green = (level(p.green, 256) * 65281) / 512;
  const int32_t red = std::min(level(p.red, 1) * 128, 255);
  return 65536 * blue + 256 * green + red;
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
  struct Range { int32_t firstMiddle, middle; };
  const Range blue{128, 127}, green{127, 127}, red{127, 128};
  auto expected = [](Range r, int in) { return in == 255 ? 255 : in >= r.firstMiddle ? r.middle : 0; };
  std::vector<ColorValue> blues, greens, reds;
  for (int c = 0; c <= 255; ++c) {
    blues.push_back(rgb(0, 0, c));
    greens.push_back(rgb(0, c, 0));
    reds.push_back(rgb(c, 0, 0));
  }
  testing::CommandRun r = testing::runOnA("menuMz3", testing::surfaceOf({blues, greens, reds}));
  for (int c = 0; c <= 255; ++c) {
    EXPECT_EQ(r.c().row(0)[c], rgb(0, 0, expected(blue, c))) << "blue " << c;
    EXPECT_EQ(r.c().row(1)[c], rgb(0, expected(green, c), 0)) << "green " << c;
    EXPECT_EQ(r.c().row(2)[c], rgb(expected(red, c), 0, 0)) << "red " << c;
  }
}

TEST(SunsetFilters, RandomImagesMatchTheWordedFormulas) {
  testing::expectRandomImageMatches("menuMy5", wordedStrong, 71);
  testing::expectRandomImageMatches("menuMy6", wordedWeak, 72);
  testing::expectRandomImageMatches("menuMz3", wordedPosterise, 73);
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
