// Function filters: every channel of every pixel through one mathematical
// function, scaled so that the channel range 0..255 lands in 0..255 again.
#pragma once

#include <array>
#include <string>

#include "raster/command_frame.h"

namespace quorvel {

enum class ChannelFunction { sine, cosine, tangent, arcTangent, logarithm, exponential };

// The mapping m of one channel, u = part / full (the channel value over 255),
// full = 255 × the channel's scale; each is evaluated left to right in double:
//   sine         abs(sin(u × 3.14159265358979)) × full
//   cosine       abs(cos(u × 3.14159265358979)) × full
//   tangent      abs(tan(u / 4 × 3.14159265358979)) × full
//   arcTangent   abs(atan(u)) × 4 / 3.14159265358979 × full
//   logarithm    abs(ln(u + 1)) × full × 1.442695042054
//   exponential  abs(exp(u) − 1) × 0.5821917808219 × full
// The constants keep exactly these digits: they decide on which side of a
// half some results fall.
double channelMapping(ChannelFunction f, double u, double full);

// The output part of one channel: (toInt32(m) div scale) × scale, so blue and
// green are in effect rounded down and red to nearest.
int32_t mappedPart(ChannelFunction f, int32_t part, int32_t scale);

// Output part for each channel value; the output depends on nothing else, so
// each run maps the 256 values of each channel once.
struct ChannelTables {
  std::array<int32_t, 256> blue;
  std::array<int32_t, 256> green;
  std::array<int32_t, 256> red;
};
ChannelTables channelTables(ChannelFunction f);

template <ChannelFunction kFunction>
struct FunctionFilterStep {
  ChannelTables tables = channelTables(kFunction);
  ColorValue lastWritten = 0;

  void operator()(PixelTarget& t, int x, int y, ColorValue v) {
    lastWritten = tables.blue[(v >> 16) & 0xFF] + tables.green[(v >> 8) & 0xFF] + tables.red[v & 0xFF];
    writePoint(t.result, x, y, lastWritten);
  }

  // The exponential filter's caption: rows finished, then the parts of the
  // last pixel written in the row.
  std::string rowCaption(int rows) const requires(kFunction == ChannelFunction::exponential) {
    return partsCaption(rows, " ", lastWritten);
  }
};

using SineFilterStep = FunctionFilterStep<ChannelFunction::sine>;                // menuMy7
using CosineFilterStep = FunctionFilterStep<ChannelFunction::cosine>;            // menuMy8
using TangentFilterStep = FunctionFilterStep<ChannelFunction::tangent>;          // menuMy12
using ArcTangentFilterStep = FunctionFilterStep<ChannelFunction::arcTangent>;    // menuMy9
using LogarithmFilterStep = FunctionFilterStep<ChannelFunction::logarithm>;      // menuMy10
using ExponentialFilterStep = FunctionFilterStep<ChannelFunction::exponential>;  // menuMy11

}  // namespace quorvel
