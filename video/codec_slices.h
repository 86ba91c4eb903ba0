// A codec's slices run side by side on the program's workers
// (raster/row_bands.h), in place of threads of the codec's own: one frame
// of an FFV1 encoder or decoder uses every free worker, and `--threads`
// bounds them as it bounds every other piece of work.
#pragma once

#include "video/av_support.h"

namespace quorvel::video {

// Sets `codec`'s execute to run its slices as bands on the workers; for a
// codec opened with thread_count 1, which starts no threads of its own.
void runSlicesOnWorkers(AVCodecContext& codec);

}  // namespace quorvel::video
