// The six function filters: sine, cosine, tangent, arc tangent, logarithm,
// exponential.
#include <cmath>

#include <gtest/gtest.h>

#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

// In the order of the telling-rows columns.
constexpr const char* kMembers[] = {"menuMy7", "menuMy8", "menuMy12", "menuMy9", "menuMy10", "menuMy11"};

// One channel straight from the formulas, member by member: u = P / F,
// the mapping left to right, toInt32, then (n div s) × s.
int32_t formulaPart(int member, int32_t part, int32_t s) {
  const double F = 255.0 * s;
  const double u = part / F;
  double m = 0;
  switch (member) {
    case 0: m = std::abs(std::sin(u * 3.14159265358979)) * F; break;
    case 1: m = std::abs(std::cos(u * 3.14159265358979)) * F; break;
    case 2: m = std::abs(std::tan(u / 4 * 3.14159265358979)) * F; break;
    case 3: m = std::abs(std::atan(u)) * 4 / 3.14159265358979 * F; break;
    case 4: m = std::abs(std::log(u + 1)) * F * 1.442695042054; break;
    case 5: m = std::abs(std::exp(u) - 1) * 0.5821917808219 * F; break;
  }
  const int32_t n = static_cast<int32_t>(std::nearbyint(m));
  return (n / s) * s;
}

ColorValue formulaColor(int member, ColorValue c) {
  const int32_t pb = (c / 65536) * 65536;
  const int32_t pg = (c / 256) * 256 - pb;
  const int32_t pr = c % 256;
  return formulaPart(member, pb, 65536) + formulaPart(member, pg, 256) + formulaPart(member, pr, 1);
}

struct Out {
  int blue, green, red;
};
constexpr Out all(int v) { return {v, v, v}; }

TEST(FunctionFilters, TellingRows) {
  struct Row {
    int input;
    Out out[6];  // Sin, Cos, Tan, Atn, Log, Exp
  };
  const Row rows[] = {
      {0, {all(0), all(255), all(0), all(0), all(0), all(0)}},
      {1, {all(3), {254, 254, 255}, {0, 0, 1}, all(1), all(1), {0, 0, 1}}},
      {2, {all(6), {254, 254, 255}, {1, 1, 2}, {2, 2, 3}, {2, 2, 3}, all(1)}},
      {64, {{180, 180, 181}, {179, 179, 180}, {50, 50, 51}, {79, 79, 80}, all(82), all(42)}},
      {85, {{220, 220, 221}, {127, 127, 128}, all(68), all(104), {105, 105, 106}, {58, 58, 59}}},
      {127, {{254, 254, 255}, {1, 1, 2}, all(105), all(150), {148, 148, 149}, {95, 95, 96}}},
      {128, {{254, 254, 255}, {1, 1, 2}, all(106), all(151), {149, 149, 150}, {96, 96, 97}}},
      {170, {{220, 220, 221}, all(127), all(147), {190, 190, 191}, {187, 187, 188}, {140, 140, 141}}},
      {254, {all(3), {254, 254, 255}, all(253), all(254), all(254), {253, 253, 254}}},
      {255, {all(0), all(255), all(255), all(255), all(255), all(255)}},
  };
  std::vector<ColorValue> greys;
  for (const Row& row : rows) greys.push_back(rgb(row.input, row.input, row.input));
  for (int m = 0; m < 6; ++m) {
    CommandRun r = runCommand(kMembers[m], surfaceOf({greys}));
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Out& o = rows[i].out[m];
      EXPECT_EQ(r.c().row(0)[i], rgb(o.red, o.green, o.blue)) << kMembers[m] << " input " << rows[i].input;
    }
  }
}

// Every value of every channel (the greys 0..255) and random colours, in
// pictures of several shapes, one pixel wide and high among them.
TEST(FunctionFilters, EveryChannelValueFollowsTheFormula) {
  std::vector<ColorValue> greys;
  for (int v = 0; v < 256; ++v) greys.push_back(rgb(v, v, v));
  std::vector<Surface> pictures = {surfaceOf({greys}), randomSurface(1, 9, 3), randomSurface(9, 1, 4),
                                   randomSurface(1, 1, 5), randomSurface(31, 17, 6)};
  for (int m = 0; m < 6; ++m) {
    for (const Surface& a : pictures) {
      CommandRun r = runCommand(kMembers[m], a);
      ASSERT_EQ(r.c().width(), a.width());
      ASSERT_EQ(r.c().height(), a.height());
      for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
          ASSERT_EQ(r.c().row(y)[x], formulaColor(m, a.row(y)[x])) << kMembers[m] << " at " << x << "," << y;
        }
      }
    }
    // No channel result leaves 0..255, so nothing needs clamping and the
    // parts never spill into each other.
    for (int32_t s : {65536, 256, 1}) {
      for (int32_t v = 0; v < 256; ++v) {
        const int32_t out = formulaPart(m, v * s, s) / s;
        EXPECT_TRUE(out >= 0 && out <= 255) << kMembers[m] << " scale " << s << " value " << v;
      }
    }
  }
}

TEST(FunctionFilters, ExponentialShowsTheLastPixelOfEachRow) {
  const ColorValue white = rgb(255, 255, 255);
  CommandRun r = runCommand("menuMy11", surfaceOf({{0, white}, {white, 0}, {0, rgb(255, 1, 0)}}));
  // exp of red 255 is 255, of green 1 is 0 (blue/green round down).
  EXPECT_EQ(r.host.events, (Events{"caption: Quorvel　-　逆対数フィルタ実行中...", "caption: 1 16711680 65280 255",
                                   "yield: 0-0", "caption: 2 0 0 0", "yield: 1-1", "caption: 3 0 0 255", "yield: 2-2",
                                   "message: " + std::string(kFinishMessage), "caption: Quorvel"}));
}

TEST(FunctionFilters, OthersKeepTheRunningCaption) {
  CommandRun r = runCommand("menuMy8", filled(2, 3, 0));
  EXPECT_EQ(r.host.visible(), (Events{"caption: Quorvel　-　コサインフィルタ実行中...",
                                      "message: " + std::string(kFinishMessage), "caption: Quorvel"}));
  EXPECT_EQ(r.c(), filled(2, 3, rgb(255, 255, 255)));
}

}  // namespace
}  // namespace quorvel
