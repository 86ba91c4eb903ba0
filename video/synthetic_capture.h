// Synthetic tape captures for the tests, the benchmarks and the README: a
// slow pan over a photograph (or a tape of shots: pans, zooms, still scenes,
// fades, cuts), with capture noise, dropout streaks, what one playback
// machine adds (gain, brightness, the picture moved aside, line jitter, a
// torn head-switching band, snow where it lost tracking), and a timeline
// that may start late or early and drop or repeat a scene frame. The scene
// frame of every capture frame is known: it is the truth the tests compare
// the frame sync with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/surface.h"
#include "video/av_support.h"

namespace quorvel::video {

// A capture frame that shows snow (the machine lost tracking) instead of a scene frame.
inline constexpr int kSnowFrame = -1000000;

// One shot of a tape: a view on a picture that moves, zooms and fades over
// its frames. The view's centre is (x, y) on the picture at the shot's first
// frame and moves by (dx, dy) per frame; `zoom` output pixels per picture
// pixel, times `zoomStep` per frame; the light goes from `fadeFrom` to
// `fadeTo` over the shot (1: as the picture is).
struct Shot {
  const Surface* picture = nullptr;
  int frames = 25;
  double x = 0, y = 0;
  double dx = 0, dy = 0;
  double zoom = 1.0, zoomStep = 1.0;
  double fadeFrom = 1.0, fadeTo = 1.0;
};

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
  // The tape's shots in turn (scene frame 0 is the first shot's first
  // frame; frames before and after continue the first and the last shot);
  // empty: the pan over `photo`.
  std::vector<Shot> shots;
  // What the playback machine adds; the defaults add nothing.
  double gain = 1.0;        // the first plane's levels above black times this (every plane for RGB)
  double brightness = 0.0;  // levels added to the first plane (every plane for RGB)
  int offsetX = 0;          // the picture moved right by this many pixels (black comes in)
  int offsetY = 0;          // and down
  double lineJitter = 0.0;  // each line moved sideways by a smooth wobble of about this many pixels
  int headSwitchRows = 0;   // bottom rows torn sideways, more towards the bottom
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
