/*
 * Describes one tape of eight shots and three uneven playbacks of it as data; the only pixels made
 * here are the sky's. Lengths and event positions are written for 700 frames and scaled to the
 * count asked for, so the shots and the captures must be made with the same frame count to agree.
 * The shots point into the caller's TapePictures, which must outlive them and the captures that
 * copy them.
 */
#include "video/synthetic_tape.h"

#include <algorithm>
#include <cmath>

namespace quorvel::video {
namespace {

// A share of a 700-frame tape on one of `frames` frames.
int scaled(int at, int frames) { return static_cast<int>(static_cast<int64_t>(at) * frames / 700); }

}  // namespace

Surface skyPicture(int width, int height) {
  Surface sky = Surface::blank(width, height);
  for (int y = 0; y < height; ++y) {
    const double t = static_cast<double>(y) / std::max(1, height - 1);
    for (int x = 0; x < width; ++x) {
      // The waves add at most 5 + 3 = 8 levels either way, the same on all three channels, so the
      // highest level is 248 and the clamp cuts nothing.
      const double cloud = 5.0 * std::sin(x * 0.021 + y * 0.013) * std::sin(x * 0.008 - y * 0.017) +
                           3.0 * std::sin(x * 0.047 + 1.3) * std::cos(y * 0.039);
      const auto level = [&](double v) { return std::clamp(static_cast<int>(std::nearbyint(v + cloud)), 0, 255); };
      sky.row(y)[x] = composeColor(level(70 + 120 * t), level(110 + 100 * t), level(200 + 40 * t));
    }
  }
  return sky;
}

std::vector<Shot> tapeShots(const TapePictures& p, int width, int frames) {
  // The views are 240 picture pixels wide (the sky's wider, zooming in).
  const double zoom = width / 240.0;
  // Keeps the picture's address, so it needs one of `p`'s and not a temporary. At 350 frames, 60
  // frames at dx 0.8 become 30 at 1.6: 48 picture pixels either way.
  const auto shot = [&](const Surface& picture, int length, double x, double y, double dx, double dy) {
    Shot s;
    s.picture = &picture;
    s.frames = std::max(1, scaled(length, frames));
    s.x = x;
    s.y = y;
    // Motion per frame keeps the shot's travel on a shorter tape.
    s.dx = dx * length / s.frames;
    s.dy = dy * length / s.frames;
    s.zoom = zoom;
    return s;
  };
  // The lengths add up to 700, but each is rounded down by itself: at 100 frames they cover 96,
  // and the last shot goes on for the rest.
  std::vector<Shot> shots;
  shots.push_back(shot(p.pan, 60, 150, 200, 0.8, 0.3));
  shots.push_back(shot(p.still, 50, p.still.width() / 2.0, p.still.height() / 2.0, 0, 0));
  shots.push_back(shot(p.still, 40, 300, 150, -0.8, 0));
  Shot sky = shot(p.sky, 150, p.sky.width() / 2.0, p.sky.height() / 2.0, 0, 0);
  sky.zoom = width / 400.0;
  // The zoom grows about 1.35 times whatever the shot's length: the view narrows from 400 picture
  // pixels to some 296.
  sky.zoomStep = std::pow(1.35, 1.0 / sky.frames);
  shots.push_back(sky);
  shots.push_back(shot(p.other, 170, 130, 200, 1.0, 0));
  // The pan before moves from x = 130 to 130 + 170 * 1.0 = 300, so the fade takes over where it
  // stopped, without a jump.
  Shot fade = shot(p.other, 60, 300, 200, 0, 0);
  fade.fadeTo = 0.0;
  shots.push_back(fade);
  Shot black = shot(p.other, 20, 300, 200, 0, 0);
  black.fadeFrom = black.fadeTo = 0.0;
  shots.push_back(black);
  shots.push_back(shot(p.pan, 150, 330, 250, -0.6, -0.4));
  return shots;
}

TapeEvents tapeEvents(int frames) {
  TapeEvents e;
  e.drop = scaled(120, frames);
  e.burst = scaled(450, frames);
  e.repeat = scaled(211, frames);
  e.snowFrom = scaled(500, frames);
  e.snowCount = std::max(3, scaled(25, frames));
  return e;
}

SyntheticCapture cleanTape(const std::string& dir, int width, int height, int frames, const std::vector<Shot>& shots) {
  SyntheticCapture c;
  c.path = dir + "/clean.mkv";
  c.width = width;
  c.height = height;
  c.shots = shots;
  c.scenes = sceneRun(0, frames);
  c.noise = 0;
  c.dropouts = 0;
  return c;
}

std::vector<SyntheticCapture> tapeCaptures(const std::string& dir, int width, int height, int frames,
                                           const std::vector<Shot>& shots, const TapePlayback& playback) {
  const TapeEvents e = tapeEvents(frames);
  std::vector<SyntheticCapture> captures(3);
  for (size_t k = 0; k < captures.size(); ++k) {
    SyntheticCapture& c = captures[k];
    c.path = dir + "/capture" + std::to_string(k + 1) + ".mkv";
    c.width = width;
    c.height = height;
    c.shots = shots;
    c.noise = 3.0;
    c.dropouts = 0.01;
    c.seed = static_cast<uint32_t>(301 + k);
    c.audio = k == 0;
    c.lineJitter = playback.lineJitter;
    c.headSwitchRows = std::max(2, height / 48);
  }
  if (playback.machinesDiffer) {
    captures[1].gain = 1.04;
    captures[1].brightness = 3.0;
    captures[1].offsetX = 2;
    captures[2].gain = 0.96;
    captures[2].brightness = -3.0;
    captures[2].offsetX = -1;
    captures[2].offsetY = 1;
  }
  std::vector<int>& first = captures[0].scenes;
  std::vector<int>& second = captures[1].scenes;
  std::vector<int>& third = captures[2].scenes;
  first = sceneRun(0, frames);
  // At 700 frames, scene 0 is this capture's frame 7, scene 121 its frame 127 (one dropped) and
  // scene 453 its frame 456 (four dropped).
  for (int s = -7; s < frames + 5; ++s) {
    if (s != e.drop && (s < e.burst || s >= e.burst + 3)) second.push_back(s);
  }
  // Scene 12 is frame 0 here. On a tape under 40 frames the repeat falls before scene 12, so none
  // is made.
  for (int s = 12; s < frames; ++s) {
    third.push_back(s);
    if (s == e.repeat) third.push_back(s);
  }
  if (playback.snowIn >= 1 && playback.snowIn <= 3) {
    // Matched by scene, not by index, and overwritten in place: the snow covers the same stretch
    // of tape in whichever capture has it, and no frame is added or lost.
    for (int& s : captures[static_cast<size_t>(playback.snowIn - 1)].scenes) {
      if (s >= e.snowFrom && s < e.snowFrom + e.snowCount) s = kSnowFrame;
    }
  }
  return captures;
}

}  // namespace quorvel::video
