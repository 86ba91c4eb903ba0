// The five channel permutations.
#include <gtest/gtest.h>

#include "support/single_image.h"

namespace quorvel {
namespace {

using testing::PixelCase;
using testing::rgb;

enum Source { R, G, B };

// Each command with the source channel of its red, green and blue places.
struct Permutation {
  std::string_view command;
  std::string_view running;
  Source red, green, blue;
};
const Permutation kPermutations[] = {
    {"menuMzz1", "Quorvel　-　RGB => BRG 実行中...", B, R, G},
    {"menuMz6", "Quorvel　-　RGB => GBR 実行中...", G, B, R},
    {"menuMz7", "Quorvel　-　RGB => RBG 実行中...", R, B, G},
    {"menuMzz2", "Quorvel　-　RGB => GRB 実行中...", G, R, B},
    {"manuMzz3", "Quorvel　-　RGB => BGR 実行中...", B, G, R},
};

// The red place takes its source channel as it is, green and blue theirs
// times 255 div 256.
ColorValue channelPermutation(const Permutation& p, ColorValue v) {
  const testing::Rgb c = testing::channelsOf(v);
  const int32_t channel[] = {c.red, c.green, c.blue};
  return rgb(channel[p.red], channel[p.green] * 255 / 256, channel[p.blue] * 255 / 256);
}

TEST(ChannelPermutations, WorkedPixels) {
  const ColorValue white = rgb(255, 255, 255), red = rgb(255, 0, 0), mixed = rgb(10, 20, 30);
  std::vector<PixelCase> cases;
  for (const Permutation& p : kPermutations) {
    cases.push_back({p.command, white, rgb(255, 254, 254)});
    cases.push_back({p.command, 0, 0});
    cases.push_back({p.command, rgb(1, 1, 1), rgb(1, 0, 0)});
  }
  const PixelCase particular[] = {
      {"menuMzz1", red, rgb(0, 254, 0)},
      {"menuMzz2", red, rgb(0, 254, 0)},
      {"menuMz6", red, rgb(0, 0, 254)},
      {"manuMzz3", red, rgb(0, 0, 254)},
      {"menuMz7", red, red},
      {"menuMzz1", mixed, rgb(30, 9, 19)},
      {"menuMz6", mixed, rgb(20, 29, 9)},
      {"menuMz7", mixed, rgb(10, 29, 19)},
      {"menuMzz2", mixed, rgb(20, 9, 29)},
      {"manuMzz3", mixed, rgb(30, 19, 9)},
  };
  cases.insert(cases.end(), std::begin(particular), std::end(particular));
  testing::expectPixelCases(cases);
}

// Each run starts from the last c.bmp: the permutations lose a unit in the
// green and blue places every time.
TEST(ChannelPermutations, RepeatedRunsAreNotInverses) {
  struct Case {
    std::string_view command;
    int runs;
    ColorValue out;
  };
  for (const Case c : {Case{"menuMz7", 2, rgb(10, 18, 28)}, {"menuMzz1", 3, rgb(8, 18, 28)}}) {
    Surface picture = testing::filled(1, 1, rgb(10, 20, 30));
    for (int i = 0; i < c.runs; ++i) picture = testing::runCommand(c.command, picture).c();
    EXPECT_EQ(picture.row(0)[0], c.out) << c.command << " gave " << testing::describe(picture.row(0)[0]);
  }
}

TEST(ChannelPermutations, RandomImagesMatchTheChannelResults) {
  uint32_t seed = 51;
  for (const Permutation& p : kPermutations) {
    testing::expectRandomImageMatches(
        p.command, [&p](ColorValue v) { return channelPermutation(p, v); }, seed++);
  }
}

TEST(ChannelPermutations, CaptionsAndRowDisplays) {
  for (const Permutation& p : kPermutations)
    testing::expectCaptions(p.command, p.running, {}, testing::randomSurface(2, 3, 9));
}

}  // namespace
}  // namespace quorvel
