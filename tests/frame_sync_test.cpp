// The frame tracker on thumbnails alone: each scene frame a picture of its
// own, each capture frame that picture with noise of its own.
#include <gtest/gtest.h>

#include <random>

#include "video/frame_sync.h"

namespace quorvel::video {
namespace {

constexpr int kGarbage = -1;  // a frame that shows nothing of the tape

std::vector<Thumbnail> thumbnails(const std::vector<int>& scenes, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<Thumbnail> out;
  for (const int scene : scenes) {
    std::mt19937 picture(scene == kGarbage ? random() : static_cast<uint32_t>(1000 + scene));
    std::uniform_real_distribution<float> value(-40.0f, 40.0f);
    Thumbnail t{16, 12, {}};
    for (int i = 0; i < 16 * 12; ++i) t.values.push_back(value(picture) + noise(random));
    out.push_back(std::move(t));
  }
  return out;
}

ThumbnailSource sourceOf(const std::vector<Thumbnail>& t) {
  return
      [&t](int64_t i) { return i >= 0 && i < static_cast<int64_t>(t.size()) ? &t[static_cast<size_t>(i)] : nullptr; };
}

struct Expected {
  int64_t frame;
  DesyncKind kind;
  int count;
};

TEST(FrameTrackerTest, StepsOverDesyncsAndDamage) {
  struct Case {
    const char* name;
    std::vector<int> scenes;  // what the capture's frames show, the first showing scenes 0..39
    std::vector<Expected> desyncs;
    std::vector<int> unused;  // first-capture frames the capture gives nothing to
  };
  std::vector<int> clean;
  for (int s = 0; s < 40; ++s) clean.push_back(s);
  const auto edited = [&](const std::function<void(std::vector<int>&)>& edit) {
    std::vector<int> s = clean;
    edit(s);
    return s;
  };
  const Case cases[] = {
      {"in step", clean, {}, {}},
      {"one dropped", edited([](auto& s) { s.erase(s.begin() + 12); }), {{12, DesyncKind::dropped, 1}}, {12}},
      {"two dropped in a row",
       edited([](auto& s) { s.erase(s.begin() + 12, s.begin() + 14); }),
       {{12, DesyncKind::dropped, 1}, {13, DesyncKind::dropped, 1}},
       {12, 13}},
      {"one repeated", edited([](auto& s) { s.insert(s.begin() + 20, 19); }), {{20, DesyncKind::repeated, 1}}, {}},
      {"repeated twice",
       edited([](auto& s) {
         s.insert(s.begin() + 20, {19, 19});
       }),
       {{20, DesyncKind::repeated, 2}},
       {}},
      {"one damaged frame", edited([](auto& s) { s[15] = kGarbage; }), {}, {15}},
      {"another programme from 30",
       edited([](auto& s) { std::fill(s.begin() + 30, s.end(), kGarbage); }),
       {{30, DesyncKind::stopped, 1}},
       {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
      {"the capture ends at 35",
       edited([](auto& s) { s.resize(35); }),
       {{35, DesyncKind::stopped, 1}},
       {35, 36, 37, 38, 39}},
  };
  const std::vector<Thumbnail> ref = thumbnails(clean, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Thumbnail> capture = thumbnails(c.scenes, 2);
    const SyncSettings settings;
    const float floor = placementDistance(sourceOf(ref), 0, sourceOf(capture), 0, settings);
    CaptureTracker tracker(2, 0, floor, settings);
    std::vector<Desync> found;
    std::vector<int> unused;
    for (int n = 0; n < 40; ++n) {
      const int64_t frame = tracker.step(n, sourceOf(ref), sourceOf(capture), found);
      if (frame < 0) {
        unused.push_back(n);
      } else {
        EXPECT_EQ(c.scenes[static_cast<size_t>(frame)], n) << "frame " << n;
      }
    }
    ASSERT_EQ(found.size(), c.desyncs.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].frame, c.desyncs[k].frame);
      EXPECT_EQ(found[k].kind, c.desyncs[k].kind);
      EXPECT_EQ(found[k].count, c.desyncs[k].count);
    }
    EXPECT_EQ(unused, c.unused);
  }
}

}  // namespace
}  // namespace quorvel::video
