// Channel permutations.
#pragma once

#include "filters/recolour_step.h"
#include "filters/tone.h"

namespace quorvel {

enum class SourceChannel { red, green, blue };

constexpr int32_t channelValue(const Channels& c, SourceChannel which) {
  switch (which) {
    case SourceChannel::red: return c.red;
    case SourceChannel::green: return c.green;
    case SourceChannel::blue: return c.blue;
  }
  return 0;
}

// composeScaledColor(sr, sg, sb): the red place takes kRed's channel as it is,
// the green and blue places take theirs one lower.
template <SourceChannel kRed, SourceChannel kGreen, SourceChannel kBlue>
constexpr ColorValue permuteChannels(ColorValue v) {
  static_assert(kRed != kGreen && kRed != kBlue && kGreen != kBlue, "each source channel is used once");
  const Channels c = splitChannels(v);
  return composeScaledColor(channelValue(c, kRed), channelValue(c, kGreen), channelValue(c, kBlue));
}

namespace permutation {
using enum SourceChannel;
//                                               red place  green  blue
using BrgStep = RecolourStep<&permuteChannels<blue, red, green>>;  // menuMzz1
using GbrStep = RecolourStep<&permuteChannels<green, blue, red>>;  // menuMz6
using RbgStep = RecolourStep<&permuteChannels<red, blue, green>>;  // menuMz7
using GrbStep = RecolourStep<&permuteChannels<green, red, blue>>;  // menuMzz2
using BgrStep = RecolourStep<&permuteChannels<blue, green, red>>;  // manuMzz3
}  // namespace permutation

}  // namespace quorvel
