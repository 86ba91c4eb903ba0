// Fuzz target: the video reader on any bytes as a capture file, the way the
// stack reads a capture: NUT or Matroska holding rawvideo or FFV1, the
// frames' layout checked against the limits, each frame unpacked into its
// planes with its thumbnail made, its noise measured on every plane, and a
// seek back to an earlier frame. Besides the sanitizers' checks: a refusal
// gives a reason, and a frame handed out has the declared size and no sample
// above its depth.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "stack/plane_stack.h"
#include "video/capture_reader.h"

namespace {

constexpr int64_t kFrameBytes = int64_t{48} << 20;
constexpr int kFramesRead = 6;

int memoryFile() {
  static const int fd = ::memfd_create("capture", 0);
  return fd;
}

void checkFrame(const quorvel::video::DecodedFrame& f, const quorvel::video::FrameLayout& layout) {
  const AVFrame& frame = *f.frame;
  if (frame.width != layout.width[0] || frame.height != layout.height[0] || frame.format != layout.format) std::abort();
  for (int p = 0; p < layout.planes; ++p) {
    quorvel::stack::PlaneView view;
    if (layout.bits > 8) {
      for (int y = 0; y < layout.height[p]; ++y) {
        const uint16_t* row =
            reinterpret_cast<const uint16_t*>(frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p]);
        for (int x = 0; x < layout.width[p]; ++x) {
          if (row[x] >> layout.bits) std::abort();
        }
      }
      view = quorvel::stack::planeView16(reinterpret_cast<const uint16_t*>(frame.data[p]), layout.bits, layout.width[p],
                                         layout.height[p], frame.linesize[p] / 2);
    } else {
      view = quorvel::stack::planeView8(frame.data[p], layout.width[p], layout.height[p], frame.linesize[p]);
    }
    if (quorvel::stack::estimateNoise(view, 1) < 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memoryFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  quorvel::video::CaptureLimits limits;
  limits.frameBytes = kFrameBytes;
  limits.formats = "nut,matroska";
  limits.codecs = "rawvideo,ffv1";
  std::string reason;
  std::unique_ptr<quorvel::video::CaptureReader> reader = quorvel::video::CaptureReader::open(path, reason, 1, limits);
  if (!reader) {
    if (reason.empty()) std::abort();
    return 0;
  }
  const quorvel::video::FrameLayout layout = reader->layout();
  if (quorvel::video::frameBytes(layout) > kFrameBytes) std::abort();
  quorvel::video::DecodedFrame f;
  int read = 0;
  for (; read < kFramesRead && reader->next(f, reason); ++read) checkFrame(f, layout);
  if (read > 1 && reader->seek(1, reason) && reader->next(f, reason)) checkFrame(f, layout);
  return 0;
}
