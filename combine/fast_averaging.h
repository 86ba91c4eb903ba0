// Averaging two captures on whole colour values, without the channel texts.
#pragma once

#include <type_traits>

#include "combine/averaging.h"
#include "raster/means.h"

namespace quorvel {

// out = kMean(v, w), w being surface B's pixel at the same point. A read of
// -1 outside b.bmp is taken like any value: that point lies outside the
// result surface too, so nothing is written there.
//   BlackPixels::keepBase  a black pixel of surface A is skipped, leaving b.bmp's.
// Which mean a step takes, as a type: function pointers compared as types,
// because some builds (the sanitizers') do not compare them at compile time.
template <ColorValue (*kMean)(ColorValue, ColorValue)>
struct MeanIs {};

template <ColorValue (*kMean)(ColorValue, ColorValue), BlackPixels kBlack>
struct WholeValueAveragingStep {
  void operator()(PixelTarget& t, int x, int y, ColorValue v) const {
    if constexpr (kBlack == BlackPixels::keepBase) {
      if (v == 0) return;
    }
    writePoint(t.result, x, y, kMean(v, readPoint(t.b, x, y)));
  }

  // On stored bytes, for the mean that halves each channel by itself: each
  // byte is a channel.
  void bgrRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t bytes) const
      requires(std::is_same_v<MeanIs<kMean>, MeanIs<&meanTruncated>>&& kBlack == BlackPixels::averaged) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((uint32_t(a[i]) + b[i]) >> 1);
  }
};

// menuMy3, the fast averaging: each channel's mean with the half dropped.
using FastAveragingStep = WholeValueAveragingStep<meanTruncated, BlackPixels::averaged>;
// menuMx1, the fast simple averaging: the mean of the whole values.
using FastSimpleAveragingStep = WholeValueAveragingStep<meanWhole, BlackPixels::averaged>;

}  // namespace quorvel
