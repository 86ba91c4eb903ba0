// Dropouts found in grey captures made here: streaks that must be marked,
// scene detail that must not, the methods without the marked samples, and
// the holes filled from the lines around.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stack/dropouts.h"

namespace quorvel::stack {
namespace {

constexpr int kW = 160, kH = 48;

// One grey 8-bit capture: a scene plus its own noise (sigma 3).
struct Capture {
  std::vector<uint8_t> samples = std::vector<uint8_t>(static_cast<size_t>(kW) * kH);
  uint8_t& at(int x, int y) { return samples[static_cast<size_t>(y) * kW + static_cast<size_t>(x)]; }
  PlaneView view() const { return planeView8(samples.data(), kW, kH); }
};

using Scene = std::function<int(int x, int y)>;

Capture captureOf(const Scene& scene, uint32_t seed) {
  Capture c;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      c.at(x, y) = static_cast<uint8_t>(std::clamp(scene(x, y) + static_cast<int>(std::lround(noise(random))), 0, 255));
  }
  return c;
}

int flat(int, int) { return 110; }
// A patch of fine detail, each line off its neighbours by far more than the noise, on a flat scene.
int texture(int x, int y) {
  return x >= 20 && x < 130 && y >= 14 && y < 40 ? 110 + 12 * ((x * 3 + y * 5) % 7 - 3) : 110;
}
int ramp(int x, int y) { return 60 + x / 2 + y; }
// Lines of one pixel every eight rows, bright on mid grey.
int thinLines(int, int y) { return y % 8 == 3 ? 230 : 100; }
// Bars two lines high, for a single capture (one line of scene is its dropout's twin).
int doubleLines(int, int y) { return y % 8 == 3 || y % 8 == 4 ? 230 : 100; }
// Dark bright-lit horizon: sky above row 20, bright ground below.
int horizon(int, int y) { return y < 20 ? 40 : 235; }
// Text-like glyphs: 5 x 7 cells of strokes two samples wide and tall.
int text(int x, int y) {
  const int cx = x % 10, cy = y % 12;
  const bool bar = (cy == 2 || cy == 3 || cy == 8 || cy == 9) && cx >= 1 && cx <= 7;
  const bool stem = (cx == 1 || cx == 2 || cx == 6 || cx == 7) && cy >= 2 && cy <= 9 && (x / 10) % 3 != 1;
  return bar || stem ? 20 : 200;
}

struct Streak {
  int capture, y, x0, length;
  enum Kind { white, dark, noisy } kind;
};

void spoil(Capture& c, const Streak& s, uint32_t seed) {
  std::mt19937 random(seed);
  for (int x = s.x0; x < s.x0 + s.length; ++x) {
    c.at(x, s.y) = s.kind == Streak::white  ? static_cast<uint8_t>(238 + random() % 12)
                   : s.kind == Streak::dark ? static_cast<uint8_t>(random() % 10)
                                            : static_cast<uint8_t>(random() % 256);
  }
}

DropoutDetection detect(const std::vector<Capture>& captures, int32_t threshold = 0) {
  std::vector<LumaSource> sources(captures.size());
  for (size_t i = 0; i < captures.size(); ++i) sources[i].planes[0] = captures[i].view();
  DropoutDetection d;
  DropoutOptions options;
  options.threshold = threshold;
  options.threads = 2;
  EXPECT_EQ(detectDropouts(sources, options, d), StackError::none);
  return d;
}

std::string runsText(const DropoutMarks& m, int input) {
  std::string t;
  for (const DropoutRun& r : m.runs(input)) {
    t += "(" + std::to_string(r.y) + ": " + std::to_string(r.x0) + ".." + std::to_string(r.x1) + ") ";
  }
  return t;
}

TEST(Dropouts, StreaksAreMarkedInTheCaptureThatHasThem) {
  struct Case {
    const char* name;
    int captures;
    Scene scene;
    std::vector<Streak> streaks;
  };
  const Case cases[] = {
      {"one capture, white on flat", 1, flat, {{0, 10, 30, 40, Streak::white}}},
      {"one capture, dark on a ramp", 1, ramp, {{0, 30, 5, 12, Streak::dark}}},
      {"two captures, the second's white", 2, ramp, {{1, 17, 60, 90, Streak::white}}},
      {"two captures, each its own", 2, flat, {{0, 5, 10, 20, Streak::white}, {1, 40, 100, 30, Streak::dark}}},
      {"two captures on fine detail", 2, texture, {{0, 20, 30, 50, Streak::white}, {1, 33, 80, 40, Streak::dark}}},
      {"three captures, noisy", 3, ramp, {{2, 25, 20, 60, Streak::noisy}}},
      {"three captures, two lines", 3, flat, {{1, 20, 50, 40, Streak::white}, {1, 21, 45, 40, Streak::white}}},
      {"three captures, on a thin line", 3, thinLines, {{0, 19, 70, 30, Streak::dark}}},
      {"five captures, eight samples", 5, flat, {{3, 33, 140, 8, Streak::white}}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Capture> captures;
    for (int i = 0; i < c.captures; ++i) captures.push_back(captureOf(c.scene, seed++));
    for (const Streak& s : c.streaks) spoil(captures[static_cast<size_t>(s.capture)], s, seed++);
    const DropoutDetection d = detect(captures);
    for (int i = 0; i < c.captures; ++i) {
      SCOPED_TRACE("capture " + std::to_string(i) + ": " + runsText(d.marks, i));
      uint64_t expected = 0, streaks = 0;
      for (const Streak& s : c.streaks) {
        if (s.capture != i) continue;
        expected += static_cast<uint64_t>(s.length);
        ++streaks;
        // Every sample of a white or dark streak; a noisy one may leave samples that happen to match the scene at
        // its ends.
        const int margin = s.kind == Streak::noisy ? 3 : 0;
        for (int x = s.x0 + margin; x < s.x0 + s.length - margin; ++x) EXPECT_TRUE(d.marks.marked(i, x, s.y)) << x;
      }
      // Nothing beyond the streaks but a few samples at their ends, where half the thresholds join noise (most
      // where a streak on the next line ends).
      EXPECT_LE(d.marks.samples(i), expected + 5 * streaks);
      EXPECT_GE(d.marks.samples(i) + 8, expected);
    }
  }
}

TEST(Dropouts, SceneDetailIsNotMarked) {
  struct Case {
    const char* name;
    Scene scene;
    int captures;
  };
  const Case cases[] = {
      {"flat noise alone", flat, 1},
      {"flat noise", flat, 3},
      {"thin lines", thinLines, 2},
      {"thin lines", thinLines, 3},
      {"double lines alone", doubleLines, 1},
      {"horizon alone", horizon, 1},
      {"horizon", horizon, 2},
      {"text alone", text, 1},
      {"text", text, 2},
      {"text", text, 5},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.captures));
    std::vector<Capture> captures;
    for (int i = 0; i < c.captures; ++i) captures.push_back(captureOf(c.scene, seed++));
    const DropoutDetection d = detect(captures);
    for (int i = 0; i < c.captures; ++i) EXPECT_EQ(d.marks.samples(i), 0u) << runsText(d.marks, i);
  }
}

TEST(Dropouts, ThresholdFollowsTheNoiseOrTheOption) {
  std::vector<Capture> captures{captureOf(flat, 7), captureOf(flat, 8)};
  const DropoutDetection measured = detect(captures);
  // Noise of sigma 3: the lines' estimate near it, the threshold twice it.
  EXPECT_NEAR(measured.noise[0], 3.0, 0.8);
  EXPECT_EQ(measured.thresholds[0], static_cast<int32_t>(std::nearbyint(2 * measured.noise[0])));
  // A streak only 30 above the scene: found at the measured threshold, not at 40.
  spoil(captures[1], {1, 9, 20, 30, Streak::white}, 1);
  for (int x = 20; x < 50; ++x) captures[1].at(x, 9) = 140;
  EXPECT_EQ(detect(captures).marks.samples(1), 30u);
  EXPECT_EQ(detect(captures, 40).marks.samples(1), 0u);
}

TEST(Dropouts, RefusesWhatItCannotDetect) {
  const Capture a = captureOf(flat, 1);
  std::vector<uint8_t> small(10 * 10);
  LumaSource sources[2];
  sources[0].planes[0] = a.view();
  sources[1].planes[0] = planeView8(small.data(), 10, 10);
  DropoutDetection d;
  EXPECT_EQ(detectDropouts(std::span<const LumaSource>(sources, 2), {}, d), StackError::sizeMismatch);
  EXPECT_EQ(detectDropouts(std::span<const LumaSource>(sources, 0), {}, d), StackError::noInputs);
  const InputShift one[1];
  DropoutOptions options;
  options.shifts = one;
  sources[1].planes[0] = a.view();
  EXPECT_EQ(detectDropouts(std::span<const LumaSource>(sources, 2), options, d), StackError::badShifts);
}

TEST(Dropouts, DetectionAfterShiftsComparesThePlacesThatMeet) {
  // Capture 2 is capture 1's scene moved 3 right and 2 down; its streak is found in the target's places.
  const Scene scene = [](int x, int y) { return 40 + (x * 7 + y * 13) % 150; };
  Capture a = captureOf(scene, 3);
  Capture b = captureOf([&](int x, int y) { return scene(x - 3, y - 2); }, 4);
  spoil(b, {1, 30, 50, 25, Streak::white}, 5);
  std::vector<LumaSource> sources(2);
  sources[0].planes[0] = a.view();
  sources[1].planes[0] = b.view();
  std::vector<InputShift> shifts(2);
  shifts[1].dx = 3;
  shifts[1].dy = 2;
  DropoutOptions options;
  options.shifts = shifts;
  DropoutDetection d;
  ASSERT_EQ(detectDropouts(sources, options, d), StackError::none);
  EXPECT_EQ(d.marks.samples(0), 0u) << runsText(d.marks, 0);
  ASSERT_EQ(d.marks.runs(1).size(), 1u) << runsText(d.marks, 1);
  EXPECT_EQ(d.marks.runs(1)[0], (DropoutRun{28, 47, 72}));
}

// Three 8 x 3 inputs; input 1 is marked on row 1 at x 2..4, inputs 0 and 1 at x 6.
struct MarkedStack {
  std::vector<std::vector<uint8_t>> samples;
  std::vector<PlaneView> views;
  DropoutMarks marks{3, 3};
  MarkedStack() {
    samples = {std::vector<uint8_t>(24, 100), std::vector<uint8_t>(24, 104), std::vector<uint8_t>(24, 90)};
    samples[1][8 + 2] = samples[1][8 + 3] = samples[1][8 + 4] = 250;
    samples[0][8 + 6] = 0;
    samples[1][8 + 6] = 255;
    for (const auto& s : samples) views.push_back(planeView8(s.data(), 8, 3));
    marks.setRuns(0, {{1, 6, 7}});
    marks.setRuns(1, {{1, 2, 5}, {1, 6, 7}});
  }
};

TEST(Dropouts, EveryMethodStacksOnlyTheUnmarkedSamples) {
  struct Case {
    StackMethod method;
    int threshold;
    int marked, unmarked, single;  // at x 3 (input 1 left out), x 0 (all three), x 6 (input 2 alone)
  };
  const Case cases[] = {
      {StackMethod::mean, 0, 95, 98, 90},
      {StackMethod::median, 0, 95, 100, 90},
      {StackMethod::smartMean, 16, 95, 98, 90},
      {StackMethod::smartMean, 4, 95, 102, 90},  // 90 lies beyond 4 of the median 100: (100 + 104) / 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    MarkedStack m;
    for (bool withMarks : {false, true}) {
      std::vector<uint8_t> out(24);
      std::vector<uint64_t> used;
      StackOptions options;
      options.method = c.method;
      options.threshold = c.threshold;
      options.contributed = &used;
      options.dropouts = withMarks ? &m.marks : nullptr;
      ASSERT_EQ(stackPlanes({out.data(), SampleType::u8, 8, 8, 3, 8, 1}, m.views, options), StackError::none);
      EXPECT_EQ(out[8 + 0], c.unmarked);
      EXPECT_EQ(out[8 + 7], c.unmarked);
      if (!withMarks) continue;
      EXPECT_EQ(out[8 + 3], c.marked);
      EXPECT_EQ(out[8 + 6], c.single);
      // Input 1 gave nothing at its four marked pixels, input 0 nothing at one.
      std::vector<uint64_t> without;
      options.dropouts = nullptr;
      options.contributed = &without;
      ASSERT_EQ(stackPlanes({out.data(), SampleType::u8, 8, 8, 3, 8, 1}, m.views, options), StackError::none);
      if (c.method != StackMethod::smartMean) {
        EXPECT_EQ(used[0] + 1, without[0]);
        EXPECT_EQ(used[1] + 4, without[1]);
        EXPECT_EQ(used[2], without[2]);
      }
    }
  }
}

TEST(Dropouts, HolesAreWhereEveryCoveringInputIsMarked) {
  DropoutMarks marks(2, 4);
  marks.setRuns(0, {{1, 0, 8}, {3, 2, 4}});
  marks.setRuns(1, {{1, 4, 6}});
  std::vector<InputShift> shifts(2);
  // Input 1 covers only x < 6 after its move of 2 to the right, so x 6 and 7 of input 0's run are holes too;
  // on row 3 input 1 is good.
  shifts[1].dx = 2;
  const DropoutMarks holes = dropoutHoles(marks, 8, shifts);
  ASSERT_EQ(holes.runs(0).size(), 1u);
  EXPECT_EQ(holes.runs(0)[0], (DropoutRun{1, 4, 8}));
}

TEST(Dropouts, HolesFillFromTheNearestGoodLines) {
  struct Case {
    const char* name;
    std::vector<DropoutRun> holes;
    int step;
    int x, y, expected;
  };
  // Column x holds 10 * (y + 1): 10, 20, ... 80; a 16-bit plane of 3 x 8.
  const Case cases[] = {
      {"one line", {{3, 0, 3}}, 1, 1, 3, 40},
      {"two lines: a third of the way", {{3, 0, 3}, {4, 0, 3}}, 1, 1, 3, 40},
      {"top line: the one below", {{0, 0, 3}}, 1, 2, 0, 20},
      {"bottom line: the one above", {{7, 0, 3}}, 1, 0, 7, 70},
      {"one field: y +- 2", {{3, 0, 3}, {4, 0, 3}}, 2, 1, 4, 50},
      {"the nearer line weighs more", {{3, 0, 3}, {4, 0, 3}, {5, 0, 3}}, 1, 1, 3, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> plane(24);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 3; ++x) plane[static_cast<size_t>(y * 3 + x)] = static_cast<uint16_t>(10 * (y + 1));
    }
    for (const DropoutRun& h : c.holes) {
      for (int x = h.x0; x < h.x1; ++x) plane[static_cast<size_t>(h.y * 3 + x)] = 9999;
    }
    DropoutMarks holes(1, 8);
    holes.setRuns(0, c.holes);
    fillHoles({plane.data(), SampleType::u16, 16, 3, 8, 3, 1}, holes, c.step);
    EXPECT_EQ(plane[static_cast<size_t>(c.y * 3 + c.x)], c.expected);
    for (uint16_t v : plane) EXPECT_NE(v, 9999);
  }
}

}  // namespace
}  // namespace quorvel::stack
