// The wide-range noise reduction: smoothing over the 13-point diamond, then
// restoring the pixels that stand out.
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

// The 12 neighbours in the order they are read, with the threshold divisor
// of each one's edge test.
struct Neighbour {
  int dx, dy, k;
};
constexpr Neighbour kRead[12] = {{-1, 0, 16}, {1, 0, 16},  {0, 1, 16}, {0, -1, 16}, {2, 0, 64},  {-2, 0, 64},
                                 {0, 2, 64},  {0, -2, 64}, {1, 1, 32}, {1, -1, 32}, {-1, 1, 32}, {-1, -1, 32}};
constexpr int kTestOrder[12] = {4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3};

int32_t bluePartOf(ColorValue v) { return (v / 65536) * 65536; }
int32_t greenPartOf(ColorValue v) { return (v / 256) * 256 - bluePartOf(v); }
int32_t redPartOf(ColorValue v) { return v % 256; }

ColorValue neighbourOf(const Surface& a, int x, int y, const Neighbour& n) {
  const ColorValue v = readPoint(a, x + n.dx, y + n.dy);
  return v == -1 ? readPoint(a, x, y) : v;
}

ColorValue diamondMean(const Surface& a, int x, int y) {
  const ColorValue c = readPoint(a, x, y);
  int32_t b = bluePartOf(c), g = greenPartOf(c), r = redPartOf(c);
  for (const Neighbour& n : kRead) {
    const ColorValue v = neighbourOf(a, x, y, n);
    b += bluePartOf(v);
    g += greenPartOf(v);
    r += redPartOf(v);
  }
  return (b / 851968) * 65536 + (g / 3328) * 256 + r / 13;
}

// Both passes as worded: five writes per position, then the edge tests in
// their order, compared in double precision.
Surface referenceNoiseReduction(const Surface& a) {
  Surface out = a;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const ColorValue mean = diamondMean(a, x, y);
      for (auto [wx, wy] : {std::pair{x, y}, {x + 1, y + 1}, {x + 1, y - 1}, {x - 1, y + 1}, {x - 1, y - 1}}) {
        writePoint(out, wx, wy, mean);
      }
    }
  }
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const ColorValue c = readPoint(a, x, y);
      for (int i : kTestOrder) {
        const ColorValue v = neighbourOf(a, x, y, kRead[i]);
        const double k = kRead[i].k;
        if (bluePartOf(c) - bluePartOf(v) > 16711681 / k || greenPartOf(c) - greenPartOf(v) > 65281 / k ||
            redPartOf(c) - redPartOf(v) > 256 / k) {
          writePoint(out, x, y, c);
          break;
        }
      }
    }
  }
  return out;
}

// Every channel in base..base+spread: a low spread leaves many pixels
// smoothed, a full spread restores most of them.
Surface noisySurface(int width, int height, int base, int spread, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> channel(base, base + spread);
  Surface s = Surface::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) s.row(y)[x] = rgb(channel(random), channel(random), channel(random));
  }
  return s;
}

TEST(NoiseReduction, RandomPicturesFollowTheWords) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {2, 5}, {3, 3},   {4, 5},  {5, 4},
                                       {5, 5}, {6, 6}, {7, 3}, {7, 8}, {8, 7}, {17, 13}, {40, 30}};
  uint32_t seed = 1;
  for (auto [w, h] : sizes) {
    for (int spread : {3, 8, 20, 255}) {
      const Surface a = spread == 255 ? randomSurface(w, h, seed++) : noisySurface(w, h, 100, spread, seed++);
      CommandRun r = runCommand("menuMz4", a);
      EXPECT_EQ(r.c(), referenceNoiseReduction(a)) << w << "x" << h << " spread " << spread;
      EXPECT_EQ(r.surfaces.a, a);  // surface A is never written
    }
  }
}

// With every channel within 3 of the others no edge test can fire, so c.bmp
// is the smoothed picture: moved one up and left but for the last row and
// column, unmoved in a picture one pixel wide.
TEST(NoiseReduction, SmoothedPictureIsMovedUpAndLeft) {
  for (auto [w, h] : {std::pair{9, 7}, {2, 2}, {1, 6}, {6, 1}, {1, 1}}) {
    const Surface a = noisySurface(w, h, 50, 3, uint32_t(w * 100 + h));
    CommandRun r = runCommand("menuMz4", a);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ColorValue expected = diamondMean(a, x, y);
        if (w > 1 && y < h - 1) expected = diamondMean(a, x < w - 1 ? x + 1 : x - 1, y + 1);
        EXPECT_EQ(r.c().row(y)[x], expected) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

TEST(NoiseReduction, OneColourStays) {
  const Surface a = filled(15, 15, rgb(30, 60, 90));
  EXPECT_EQ(runCommand("menuMz4", a).c(), a);
}

TEST(NoiseReduction, SingleWhitePixelOnBlack) {
  Surface a = filled(15, 15, 0);
  a.row(10)[10] = rgb(255, 255, 255);
  CommandRun r = runCommand("menuMz4", a);
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 15; ++x) {
      ColorValue expected = 0;
      if (std::abs(x - 9) + std::abs(y - 9) <= 2) expected = rgb(19, 19, 19);
      if (x == 10 && y == 10) expected = rgb(255, 255, 255);
      EXPECT_EQ(r.c().row(y)[x], expected) << x << "," << y;
    }
  }
}

TEST(NoiseReduction, SingleBlackPixelOnWhite) {
  Surface a = filled(15, 15, rgb(255, 255, 255));
  a.row(10)[10] = 0;
  CommandRun r = runCommand("menuMz4", a);
  const std::set<std::pair<int, int>> dimmed = {{10, 10}, {9, 7}, {8, 8}, {9, 8}, {7, 9}, {8, 9}};
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 15; ++x) {
      EXPECT_EQ(r.c().row(y)[x], dimmed.count({x, y}) ? rgb(235, 235, 235) : rgb(255, 255, 255)) << x << "," << y;
    }
  }
}

// One neighbour of (10, 10) in a grey picture lowered in one channel: the
// centre keeps its own value from the limit of that neighbour's group on,
// and the smoothed one just below it. A brighter neighbour never counts.
TEST(NoiseReduction, EdgeThresholds) {
  struct Group {
    int k, blueGreenLimit, redLimit;
  };
  const Group groups[] = {{64, 4, 5}, {32, 8, 9}, {16, 16, 17}};
  for (const Neighbour& n : kRead) {
    const Group& g =
        *std::find_if(std::begin(groups), std::end(groups), [&](const Group& candidate) { return candidate.k == n.k; });
    for (int channel = 0; channel < 3; ++channel) {
      const int limit = channel == 2 ? g.redLimit : g.blueGreenLimit;
      for (int lowered : {limit, limit - 1, -50}) {
        int channels[3] = {100, 100, 100};  // blue, green, red
        channels[channel] -= lowered;
        Surface a = filled(15, 15, rgb(100, 100, 100));
        a.row(10 + n.dy)[10 + n.dx] = rgb(channels[2], channels[1], channels[0]);
        // Smoothed, (10, 10) holds the mean of the diamond around (11, 11).
        int smoothed[3] = {100, 100, 100};
        if (std::abs(n.dx - 1) + std::abs(n.dy - 1) <= 2) smoothed[channel] = (1200 + channels[channel]) / 13;
        const ColorValue expected = lowered == limit ? rgb(100, 100, 100) : rgb(smoothed[2], smoothed[1], smoothed[0]);
        EXPECT_EQ(runCommand("menuMz4", a).c().row(10)[10], expected)
            << "neighbour " << n.dx << "," << n.dy << " channel " << channel << " lowered by " << lowered;
      }
    }
  }
}

TEST(NoiseReduction, CaptionsShowTheLastCentreInBothPasses) {
  Surface a = filled(3, 2, rgb(255, 255, 255));
  a.row(1)[2] = rgb(1, 2, 3);
  CommandRun r = runCommand("menuMz4", a);
  EXPECT_EQ(r.host.events, (Events{"caption: Quorvel　-　広範囲２次元ＮＲ 実行中...", "caption: 1  16711680 65280 255",
                                   "yield: -1-1", "caption: 2  196608 512 1", "yield: 0-2",
                                   "caption: 1  16711680 65280 255", "yield: 0-0", "caption: 2  196608 512 1",
                                   "yield: 1-1", "message: " + std::string(kFinishMessage), "caption: Quorvel"}));
}

TEST(NoiseReduction, MissingSourceShowsHelp) {
  CommandRun r;
  EXPECT_EQ(r.run(*findCommand("menuMz4")).outcome, Outcome::missingSource);
  EXPECT_EQ(r.host.visible(), Events{"help"});
  EXPECT_EQ(r.files.saves, 0);
}

}  // namespace
}  // namespace quorvel
