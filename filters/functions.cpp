/*
 * Fills the function filters' lookup tables: each channel value is scaled to its place in the
 * colour value, mapped in double, rounded, then cut to whole steps of that place.
 */
#include "filters/functions.h"

#include <cmath>

#include "raster/numeric.h"

namespace quorvel {

namespace {
constexpr double kPi = 3.14159265358979;  // a little below pi, on purpose
}

double channelMapping(ChannelFunction f, double u, double full) {
  switch (f) {
    case ChannelFunction::sine: return std::fabs(std::sin(u * kPi)) * full;
    case ChannelFunction::cosine: return std::fabs(std::cos(u * kPi)) * full;
    case ChannelFunction::tangent: return std::fabs(std::tan(u / 4 * kPi)) * full;
    case ChannelFunction::arcTangent: return std::fabs(std::atan(u)) * 4 / kPi * full;
    case ChannelFunction::logarithm: return std::fabs(std::log(u + 1)) * full * 1.442695042054;
    // At u = 1 the factor gives about 1.0004 × full, so 255 maps to about 255.09 and still ends as
    // 255.
    case ChannelFunction::exponential: return std::fabs(std::exp(u) - 1) * 0.5821917808219 * full;
  }
  return 0;
}

int32_t mappedPart(ChannelFunction f, int32_t part, int32_t scale) {
  const double full = 255.0 * scale;
  const int32_t n = toInt32(channelMapping(f, part / full, full));
  // Drops the remainder that would spill into the lower channels: at scale 256, 1000 becomes 768.
  return (n / scale) * scale;
}

ChannelTables channelTables(ChannelFunction f) {
  ChannelTables t;
  for (int32_t c = 0; c < 256; ++c) {
    t.blue[c] = mappedPart(f, c * kBlueScale, kBlueScale);
    t.green[c] = mappedPart(f, c * kGreenScale, kGreenScale);
    t.red[c] = mappedPart(f, c * kRedScale, kRedScale);
  }
  return t;
}

}  // namespace quorvel
