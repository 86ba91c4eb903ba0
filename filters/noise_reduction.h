// Wide-range noise reduction within one image: a smoothing pass over the
// 13-point diamond, then an edge-restoring pass that puts a.bmp's own value
// back where a pixel stands out above a neighbour.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

// menuMz4: the frame with two scans of surface A in place of one. Both scans
// read the unchanged surface A; the result surface is the only thing written.
CommandResult wideRangeNoiseReduction(CommandContext& ctx, const FrameParams& params);

}  // namespace quorvel
