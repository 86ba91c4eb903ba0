// Frame sync on thumbnails alone: each scene frame a picture that drifts a
// little from the one before, each capture frame that picture with noise of
// its own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "video/frame_sync.h"

namespace quorvel::video {
namespace {

constexpr int kGarbage = -1;   // a frame that shows nothing of the tape (snow)
constexpr int kOther = -2;     // a frame of another programme: like its neighbours, unlike the tape
constexpr int kStraddle = -3;  // a frame a cut falls inside: its top half the frame before, the rest the one after

// The scene a capture's frame shows (a straddled frame counts as the one after).
int sceneAt(const std::vector<int>& scenes, size_t frame) {
  return scenes[frame] == kStraddle ? scenes[frame + 1] : scenes[frame];
}

std::vector<Thumbnail> thumbnails(const std::vector<int>& scenes, uint32_t seed, float gain = 1.0f) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const auto picture = [&](int scene) {
    // A scene frame is the one before it with every cell moved a little.
    std::mt19937 made(scene == kGarbage ? random() : scene == kOther ? 77u : 1000u);
    std::uniform_real_distribution<float> value(-40.0f, 40.0f), step(-5.0f, 5.0f);
    std::vector<float> cells(24 * 18);
    for (float& v : cells) v = value(made);
    for (int k = 0; k < scene; ++k) {
      for (float& v : cells) v += step(made);
    }
    return cells;
  };
  std::vector<Thumbnail> out;
  for (size_t f = 0; f < scenes.size(); ++f) {
    std::vector<float> cells = picture(scenes[f] == kStraddle ? scenes[f + 1] : scenes[f]);
    if (scenes[f] == kStraddle) {
      const std::vector<float> before = picture(scenes[f - 1]);
      std::copy(before.begin(), before.begin() + static_cast<ptrdiff_t>(before.size() / 2), cells.begin());
    }
    Thumbnail t{24, 18, {}};
    for (const float v : cells) t.values.push_back(gain * v + noise(random));
    out.push_back(std::move(t));
  }
  return out;
}

ThumbnailSource sourceOf(const std::vector<Thumbnail>& t) {
  return
      [&t](int64_t i) { return i >= 0 && i < static_cast<int64_t>(t.size()) ? &t[static_cast<size_t>(i)] : nullptr; };
}

std::vector<int> scenes(int first, int last) {
  std::vector<int> s;
  for (int k = first; k <= last; ++k) s.push_back(k);
  return s;
}

std::vector<int> edited(std::vector<int> s, const std::function<void(std::vector<int>&)>& edit) {
  edit(s);
  return s;
}

struct Expected {
  int64_t frame;
  int capture;
  DesyncKind kind;
};

// Every output frame must be built from frames that show one scene, the
// scenes in order, none left out that some capture shows, and the desyncs
// found where they are.
TEST(TapeSyncTest, FollowsTheTapeThroughEveryCapturesDesyncs) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> captures;  // what each capture's frames show
    std::vector<Expected> desyncs;
    std::vector<int> scenesOut;  // the scenes of the output frames, when not 0..39
  };
  const std::vector<int> clean = scenes(0, 39);
  const auto without = [&](int from, int count) {
    return edited(clean, [=](auto& s) { s.erase(s.begin() + from, s.begin() + from + count); });
  };
  // A still shot of frames 15..24 (one picture), then a cut at 25 to another still.
  const std::vector<int> cut = edited(clean, [](auto& s) {
    for (size_t k = 15; k < s.size(); ++k) s[k] = k < 25 ? 15 : 1000;
  });
  const Case cases[] = {
      {"in step", {clean, clean}, {}, {}},
      {"one dropped", {clean, without(12, 1)}, {{12, 2, DesyncKind::dropped}}, {}},
      {"two dropped in a row",
       {clean, without(12, 2)},
       {{12, 2, DesyncKind::dropped}, {13, 2, DesyncKind::dropped}},
       {}},
      {"one repeated",
       {clean, edited(clean, [](auto& s) { s.insert(s.begin() + 20, 19); })},
       {{20, 2, DesyncKind::repeated}},
       {}},
      {"one damaged frame", {clean, edited(clean, [](auto& s) { s[15] = kGarbage; })}, {}, {}},
      {"snow from 30 to the end",
       {clean, edited(clean, [](auto& s) { std::fill(s.begin() + 30, s.end(), kGarbage); })},
       {{30, 2, DesyncKind::lost}},
       {}},
      {"another programme from 30",
       {clean, edited(clean, [](auto& s) { std::fill(s.begin() + 30, s.end(), kOther); })},
       {{30, 2, DesyncKind::otherProgramme}},
       {}},
      {"snow for a while, then back",
       {clean, edited(clean, [](auto& s) { std::fill(s.begin() + 20, s.begin() + 26, kGarbage); })},
       {{20, 2, DesyncKind::lost}, {26, 2, DesyncKind::back}},
       {}},
      {"the capture ends at 35",
       {clean, edited(clean, [](auto& s) { s.resize(35); })},
       {{35, 2, DesyncKind::ended}},
       {}},
      {"the first drops a frame the others have", {without(12, 1), clean, clean}, {{12, 1, DesyncKind::dropped}}, {}},
      {"the first repeats a frame",
       {edited(clean, [](auto& s) { s.insert(s.begin() + 20, 19); }), clean, clean},
       {{20, 1, DesyncKind::repeated}},
       {}},
      {"snow in the first, the others carry on",
       {edited(clean, [](auto& s) { std::fill(s.begin() + 20, s.begin() + 26, kGarbage); }), clean, clean},
       {{20, 1, DesyncKind::lost}, {26, 1, DesyncKind::back}},
       {}},
      {"snow in the first of two",
       {edited(clean, [](auto& s) { std::fill(s.begin() + 20, s.begin() + 26, kGarbage); }), clean},
       {{20, 1, DesyncKind::lost}, {26, 1, DesyncKind::back}},
       {}},
      {"the first lacks three frames the others have",
       {without(12, 3), clean, clean},
       {{12, 1, DesyncKind::dropped}, {13, 1, DesyncKind::dropped}, {14, 1, DesyncKind::dropped}},
       {}},
      // The one capture a frame behind since a repeat in the still, the
      // other torn at the cut: both step ahead there, but their frames show
      // the two sides of the cut, not a frame the first capture lacks.
      {"a repeat in a still found at a cut that another capture's frame straddles",
       {cut, edited(cut, [](auto& s) { s[25] = kStraddle; }),
        edited(cut, [](auto& s) { s.insert(s.begin() + 20, 15); })},
       {{25, 3, DesyncKind::repeated}},
       cut},
      {"a drop just before snow",
       {clean, edited(without(20, 1), [](auto& s) { std::fill(s.begin() + 22, s.begin() + 28, kGarbage); })},
       {{20, 2, DesyncKind::dropped}, {23, 2, DesyncKind::lost}, {29, 2, DesyncKind::back}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Thumbnail>> thumbs;
    std::vector<ThumbnailSource> sources;
    std::vector<CaptureStart> starts;
    for (size_t i = 0; i < c.captures.size(); ++i) {
      thumbs.push_back(thumbnails(c.captures[i], static_cast<uint32_t>(i + 1), i == 1 ? 1.05f : 1.0f));
    }
    const SyncSettings settings;
    for (size_t i = 0; i < c.captures.size(); ++i) {
      sources.push_back(sourceOf(thumbs[i]));
      const Placement p = placementAt(sourceOf(thumbs[0]), 0, sourceOf(thumbs[i]), 0, settings);
      starts.push_back(CaptureStart{0, p.shift, p.gain, p.level, true});
    }
    TapeSync sync(sources, starts, 0, settings);
    std::vector<Desync> found;
    std::vector<int> shown;
    SyncedFrame f;
    while (sync.next(f, found)) {
      int scene = INT32_MIN;
      for (size_t i = 0; i < f.sources.size(); ++i) {
        if (f.sources[i] < 0) continue;
        const int s = sceneAt(c.captures[i], static_cast<size_t>(f.sources[i]));
        if (scene == INT32_MIN) scene = s;
        EXPECT_EQ(s, scene) << "output frame " << f.frame << ", capture " << i + 1;
      }
      shown.push_back(scene);
    }
    sync.finish();
    EXPECT_EQ(shown, c.scenesOut.empty() ? clean : c.scenesOut);
    ASSERT_EQ(found.size(), c.desyncs.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].frame, c.desyncs[k].frame) << k;
      EXPECT_EQ(found[k].capture, c.desyncs[k].capture) << k;
      // A capture that never came back is told apart at the end.
      DesyncKind kind = found[k].kind;
      for (const Leave& l : sync.leaves(static_cast<size_t>(found[k].capture - 1))) {
        if (l.from == found[k].frame && l.to < 0 && kind == DesyncKind::lost) kind = l.why;
      }
      EXPECT_EQ(kind, c.desyncs[k].kind) << k;
    }
  }
}

}  // namespace
}  // namespace quorvel::video
