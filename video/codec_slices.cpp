#include "video/codec_slices.h"

#include <cstddef>

#include "raster/row_bands.h"

namespace quorvel::video {
namespace {

// FFmpeg's execute: func on each of `count` arguments of `size` bytes from
// `args`, their results in `results` when given. Each slice is a band of
// its own; the slices of one frame are alike in size.
int executeOnWorkers(AVCodecContext* codec, int (*func)(AVCodecContext*, void*), void* args, int* results, int count,
                     int size) {
  char* const first = static_cast<char*>(args);
  forEachBand(count, 1, 0, [&](int, int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int r = func(codec, first + static_cast<ptrdiff_t>(i) * size);
      if (results) results[i] = r;
    }
  });
  return 0;
}

}  // namespace

void runSlicesOnWorkers(AVCodecContext& codec) { codec.execute = executeOnWorkers; }

}  // namespace quorvel::video
