// One made-up tape played back on three machines, for the tests, the
// benchmarks and the README: pans, a still scene, a slow zoom over a sky, a
// fade to black and hard cuts, each playback with what its machine adds and
// the desyncs of real players. Every capture frame's scene frame is kept.
#pragma once

#include <string>
#include <vector>

#include "video/synthetic_capture.h"

namespace quorvel::video {

// A sky: a smooth gradient with faint clouds, nearly featureless.
Surface skyPicture(int width, int height);

// The pictures the tape's shots look at.
struct TapePictures {
  Surface pan;    // panned over first
  Surface sky;    // zoomed into
  Surface still;  // a still scene, later panned over the other way
  Surface other;  // panned over, then faded to black
};

// The tape's shots for captures `width` pixels wide, `frames` frames in all
// (700 for 28 seconds; the shots keep their share of a shorter tape).
std::vector<Shot> tapeShots(const TapePictures& pictures, int width, int frames);

struct TapePlayback {
  bool machinesDiffer = true;  // gain, brightness and the picture's place differ between the machines
  int snowIn = 3;              // the capture (1-based) that loses tracking for a second; 0: none
  double lineJitter = 1.0;     // every machine's line wobble, in pixels
};

// Three playbacks of the tape: the first from scene 0 to the end; the second
// starts 7 frames early and drops one frame and a burst of three; the third
// starts 12 frames late and repeats a frame; one of them shows snow for a
// second. Paths are DIR/capture1.mkv ..; the first has the audio.
std::vector<SyntheticCapture> tapeCaptures(const std::string& dir, int width, int height, int frames,
                                           const std::vector<Shot>& shots, const TapePlayback& playback);

// The tape itself, DIR/clean.mkv: scene frames 0 .. frames - 1 as the
// captures show them before any machine or capture adds anything (no noise,
// dropouts, gain, offset, jitter or head switching), to measure a stack against.
SyntheticCapture cleanTape(const std::string& dir, int width, int height, int frames, const std::vector<Shot>& shots);

// The scene frames where the desyncs and the snow fall on a tape of `frames` frames.
struct TapeEvents {
  int drop = 0;      // capture 2 drops this scene frame
  int burst = 0;     // and the three from this one
  int repeat = 0;    // capture 3 shows this one twice
  int snowFrom = 0;  // the snow covers these scene frames
  int snowCount = 0;
};
TapeEvents tapeEvents(int frames);

}  // namespace quorvel::video
