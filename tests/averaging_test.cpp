// Standard and black-keeping averaging of two captures.
#include <gtest/gtest.h>

#include "raster/hex_channels.h"
#include "raster/numeric.h"
#include "shell/command_table.h"
#include "support/fakes.h"
#include "support/hex_texts.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

// The standard step as worded: split both into texts, average the texts'
// values in reals, round with ties to even.
ColorValue referenceMean(ColorValue v, ColorValue w) {
  ChannelTexts a, b;
  splitHexChannels(v, a);
  splitHexChannels(w, b);
  auto channel = [](const std::string& x, const std::string& y) { return toInt16((hexValue(x) + hexValue(y)) / 2.0); };
  return composeColor(channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue));
}

TEST(StandardAveraging, ChannelPairs) {
  struct Case {
    ColorValue a, b, out;
  };
  const Case cases[] = {
      {rgb(10, 0, 0), rgb(11, 0, 0), rgb(10, 0, 0)},
      {rgb(11, 0, 0), rgb(12, 0, 0), rgb(12, 0, 0)},
      {rgb(0, 0, 0), rgb(255, 0, 0), rgb(128, 0, 0)},
      {rgb(254, 254, 254), rgb(255, 255, 255), rgb(254, 254, 254)},
      {rgb(100, 100, 100), rgb(100, 100, 100), rgb(100, 100, 100)},
      {rgb(1, 3, 5), rgb(2, 4, 6), rgb(2, 4, 6)},
      {rgb(2, 4, 6), rgb(3, 5, 7), rgb(2, 4, 6)},
      {rgb(0, 1, 0), rgb(0, 0, 0), rgb(0, 0, 0)},
      {rgb(255, 255, 255), rgb(0, 0, 0), rgb(128, 128, 128)},
      {rgb(128, 128, 128), rgb(127, 127, 127), rgb(128, 128, 128)},
  };
  std::vector<ColorValue> rowA, rowB;
  for (const Case& c : cases) {
    rowA.push_back(c.a);
    rowB.push_back(c.b);
  }
  CommandRun r = runCommand("menuMxx2", surfaceOf({rowA}), surfaceOf({rowB}));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(r.c().row(0)[i], cases[i].out) << i;
}

TEST(StandardAveraging, RandomImagesMatchTheWordedStep) {
  const Surface a = randomSurface(37, 23, 7), b = randomSurface(37, 23, 8);
  CommandRun r = runCommand("menuMxx2", a, b);
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) ASSERT_EQ(r.c().row(y)[x], referenceMean(a.row(y)[x], b.row(y)[x]));
  }
  CommandRun same = runCommand("menuMxx2", a, a);
  EXPECT_EQ(same.c(), a);
}

// c.bmp has b.bmp's size: the mean where both have a pixel, b.bmp elsewhere.
TEST(StandardAveraging, SourcesOfDifferentSizes) {
  const Surface big = randomSurface(6, 5, 11), small = randomSurface(4, 3, 12);
  for (bool aIsBig : {true, false}) {
    const Surface& a = aIsBig ? big : small;
    const Surface& b = aIsBig ? small : big;
    CommandRun r = runCommand("menuMxx2", a, b);
    ASSERT_EQ(r.c().width(), b.width());
    ASSERT_EQ(r.c().height(), b.height());
    for (int y = 0; y < b.height(); ++y) {
      for (int x = 0; x < b.width(); ++x) {
        const ColorValue expected = a.contains(x, y) ? referenceMean(a.row(y)[x], b.row(y)[x]) : b.row(y)[x];
        ASSERT_EQ(r.c().row(y)[x], expected) << x << "," << y;
      }
    }
    // One notice naming both sizes when a.bmp reaches beyond b.bmp, no "?b" boxes.
    int messages = 0;
    for (const auto& e : r.host.visible()) {
      if (e.rfind("message: ", 0) == 0) ++messages;
    }
    if (aIsBig) {
      EXPECT_EQ(messages, 2);
      EXPECT_EQ(r.host.visible()[1],
                "message: a.bmp（6×5）が b.bmp（4×3）からはみ出しています。\rはみ出した部分は平均化されず、c.bmp は "
                "b.bmp の大きさになります。");
    } else {
      EXPECT_EQ(messages, 1);
    }
  }
}

TEST(BlackKeepingAveraging, BlackOfAKeepsB) {
  const ColorValue white = rgb(255, 255, 255);
  CommandRun r = runCommand("menuM5", surfaceOf({{0, 1, rgb(0, 0, 1), white}}), surfaceOf({{white, 0, 0, 0}}));
  EXPECT_EQ(r.c().row(0)[0], white);
  EXPECT_EQ(r.c().row(0)[1], 0);  // red 1 with black is averaged: 0.5 -> 0
  EXPECT_EQ(r.c().row(0)[2], 0);
  EXPECT_EQ(r.c().row(0)[3], rgb(128, 128, 128));
}

// Outside b.bmp the hidden command counts surface B as 255 in every channel;
// the writes there fall outside the result, so c.bmp is b.bmp's size.
TEST(BlackKeepingAveraging, AReachingBeyondBAsksNothing) {
  CommandRun r = runCommand("menuM5", randomSurface(5, 2, 1), randomSurface(3, 2, 2));
  for (const auto& e : r.host.visible()) EXPECT_NE(e, "message: ?b");
  EXPECT_EQ(r.c().width(), 3);
}

}  // namespace
}  // namespace quorvel
