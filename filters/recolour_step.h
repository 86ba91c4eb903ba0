// The step of a filter whose pixel is a function of its own value alone.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

// Writes kRecolour(v) at the point the scan read v from. The function is a
// template argument, so the call inlines into the scan loop.
template <ColorValue (*kRecolour)(ColorValue)>
struct RecolourStep {
  void operator()(PixelTarget& t, int x, int y, ColorValue v) const { writePoint(t.result, x, y, kRecolour(v)); }
};

}  // namespace quorvel
