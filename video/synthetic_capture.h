// Synthetic tape captures for the tests, the benchmarks and the README: a
// slow pan over a photograph, with capture noise, dropout streaks, and a
// timeline that may start late or early and drop or repeat a scene frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/surface.h"
#include "video/av_support.h"

namespace quorvel::video {

struct SyntheticCapture {
  std::string path;  // `.mkv`, `.avi` or a picture pattern
  int width = 160;
  int height = 120;
  AVPixelFormat format = AV_PIX_FMT_YUV422P;
  std::vector<int> scenes;  // the scene frame each capture frame shows
  int panX = 2;             // pixels the view moves per scene frame
  int panY = 1;
  int sceneSpan = 80;      // scene frames -20 .. sceneSpan the pan covers without leaving the photograph
  double noise = 3.0;      // standard deviation, 8-bit units
  double dropouts = 0.03;  // chance per row of a white streak
  uint32_t seed = 1;
  bool audio = false;       // a PCM track, one 40 ms packet per frame
  int otherSceneFrom = -1;  // from this scene frame on, another picture (a different programme)
  AVCodecID codec = AV_CODEC_ID_FFV1;
  AVRational rate{25, 1};
  uint16_t highBits = 0;  // set in every sample over 8 bits: rawvideo words a careless capture tool leaves
};

// Scene frames first..first+count-1 in order.
std::vector<int> sceneRun(int first, int count);

// Writes the capture at its frame rate from `photo` (and `other`, the
// picture of a different programme). Returns the frames as written (FFV1
// keeps them exactly), or none with `reason` on failure.
std::vector<FramePtr> writeSyntheticCapture(const SyntheticCapture& capture, const Surface& photo, const Surface* other,
                                            std::string& reason);

// Replaces every `from` in the file with `to` (same length): how the tests
// make a capture whose codec nobody decodes.
bool patchBytes(const std::string& path, const std::string& from, const std::string& to);

}  // namespace quorvel::video
