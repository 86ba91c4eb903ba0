// Writes the video reader's fuzz seeds into the folder given: small captures
// in NUT and Matroska, rawvideo and FFV1, 8 and 10 bits, one with rawvideo
// words above their depth.
#include <cstdio>
#include <filesystem>
#include <string>

#include "raster/surface.h"
#include "video/synthetic_capture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_video_seeds FOLDER\n");
    return 2;
  }
  using namespace quorvel::video;
  quorvel::Surface photo = quorvel::Surface::blank(64, 48);
  for (int y = 0; y < photo.height(); ++y) {
    // Each channel must stay within its byte, or it would spill into the next: at x = 63, y = 47
    // the three parts are 252, 235 and 220.
    for (int x = 0; x < photo.width(); ++x) photo.row(y)[x] = (x * 4) << 16 | (y * 5) << 8 | ((x + y) * 2);
  }
  struct Seed {
    const char* name;
    AVPixelFormat format;
    AVCodecID codec;
    // ORs nothing in by itself, only a mask handed on to the capture: 0xfc00 is the six bits that
    // a 10-bit sample leaves free in its 16-bit word.
    uint16_t highBits;
  };
  const Seed seeds[] = {
      {"ffv1-yuv422p.mkv", AV_PIX_FMT_YUV422P, AV_CODEC_ID_FFV1, 0},
      {"ffv1-yuv422p10.mkv", AV_PIX_FMT_YUV422P10LE, AV_CODEC_ID_FFV1, 0},
      {"ffv1-gbrp.nut", AV_PIX_FMT_GBRP, AV_CODEC_ID_FFV1, 0},
      {"ffv1-yuv420p.nut", AV_PIX_FMT_YUV420P, AV_CODEC_ID_FFV1, 0},
      {"raw-yuv422p10.nut", AV_PIX_FMT_YUV422P10LE, AV_CODEC_ID_RAWVIDEO, 0},
      {"raw-gray.mkv", AV_PIX_FMT_GRAY8, AV_CODEC_ID_RAWVIDEO, 0},
      {"raw-unmasked-yuv422p10.nut", AV_PIX_FMT_YUV422P10LE, AV_CODEC_ID_RAWVIDEO, 0xfc00},
  };
  for (const Seed& s : seeds) {
    SyntheticCapture c;
    c.path = (std::filesystem::path(argv[1]) / s.name).string();
    c.width = 16;
    c.height = 12;
    c.format = s.format;
    c.codec = s.codec;
    c.highBits = s.highBits;
    c.scenes = sceneRun(0, 3);
    // Failure is told by this text alone, not by a return value, so it starts empty for each seed.
    // The first failure ends the run with status 1, and seeds finished before it stay in the
    // folder.
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    if (!reason.empty()) {
      std::fprintf(stderr, "%s: %s\n", s.name, reason.c_str());
      return 1;
    }
  }
  return 0;
}
