// Night and old-photo filters.
#include <gtest/gtest.h>

#include "support/single_image.h"

namespace quorvel {
namespace {

using testing::PixelCase;
using testing::rgb;

TEST(AtmosphereFilters, WorkedPixels) {
  const ColorValue white = rgb(255, 255, 255);
  const PixelCase cases[] = {
      {"menuMy1", white, 16776960},
      {"menuMy1", rgb(255, 0, 0), 0},
      {"menuMy1", rgb(10, 20, 30), rgb(0, 20, 30)},
      {"menuMy1", 0, 0},

      {"menuO1", white, 65535},
      {"menuO1", rgb(0, 0, 255), 65280},
      {"menuO1", rgb(0, 255, 0), 255},
      {"menuO1", rgb(255, 0, 0), 0},
      {"menuO1", rgb(10, 20, 30), rgb(20, 30, 0)},
      {"menuO1", rgb(200, 255, 255), 65535},  // the dropped red never carries
  };
  testing::expectPixelCases(cases);
}

// By channels: the night filter drops red, the old photo moves green to red
// and blue to green.
TEST(AtmosphereFilters, RandomImagesMatchTheChannelMoves) {
  using testing::channelsOf;
  testing::expectRandomImageMatches(
      "menuMy1", [](ColorValue v) { return rgb(0, channelsOf(v).green, channelsOf(v).blue); }, 61);
  testing::expectRandomImageMatches(
      "menuO1", [](ColorValue v) { return rgb(channelsOf(v).green, channelsOf(v).blue, 0); }, 62);
}

TEST(AtmosphereFilters, CaptionsAndRowDisplays) {
  testing::expectCaptions("menuMy1", "Quorvel　-　夜フィルタ実行中...", {}, testing::randomSurface(2, 3, 9));
  testing::expectCaptions("menuO1", "Quorvel　-　古い写真フィルタ実行中...", {}, testing::randomSurface(2, 3, 9));
}

}  // namespace
}  // namespace quorvel
