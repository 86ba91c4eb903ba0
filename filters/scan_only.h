// The scan-only command: the frame with a step that writes nothing.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

struct ScanOnlyStep {
  void operator()(PixelTarget&, int, int, ColorValue) {}
};

}  // namespace quorvel
