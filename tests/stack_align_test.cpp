// Registration and the noise estimate on captures made from a real
// photograph: moved by known amounts, with capture noise and dropouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/bmp_file.h"
#include "stack/picture.h"
#include "stack/plane_stack.h"

namespace quorvel::stack {
namespace {

const std::filesystem::path kSamples = QUORVEL_SAMPLES;

// The photograph's green channel.
std::vector<uint8_t> photoGreen(int& width, int& height) {
  Surface s;
  Failure reason;
  EXPECT_TRUE(readBmpFile(kSamples / "chelsea.bmp", s, reason)) << englishText(reason);
  width = s.width();
  height = s.height();
  std::vector<uint8_t> g;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) g.push_back(static_cast<uint8_t>((s.row(y)[x] >> 8) & 0xFF));
  }
  return g;
}

Shift shiftOf(const PlaneView& reference, const PlaneView& moving, int radius, int threads = 0) {
  return ShiftEstimator(reference, radius, threads).estimate(moving);
}

// A capture whose (x + dx + rowDx[y], y + dy) shows the photo's (x, y), edges
// repeated, with Gaussian noise of `sigma` and a few white and black
// dropout streaks.
std::vector<uint8_t> capture(const std::vector<uint8_t>& photo, int width, int height, int dx, int dy,
                             const std::vector<int>& rowDx, double sigma, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<uint8_t> out(photo.size());
  for (int v = 0; v < height; ++v) {
    const int y = std::clamp(v - dy, 0, height - 1);
    for (int u = 0; u < width; ++u) {
      const int x = std::clamp(u - dx - (rowDx.empty() ? 0 : rowDx[static_cast<size_t>(y)]), 0, width - 1);
      const double value = photo[static_cast<size_t>(y * width + x)] + noise(random);
      out[static_cast<size_t>(v * width + u)] = static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0, 255.0));
    }
  }
  for (int k = 0; k < height / 50; ++k) {
    const int v = static_cast<int>(random() % height), x0 = static_cast<int>(random() % width);
    const int n = width / 10 + static_cast<int>(random() % (width / 4));
    for (int u = x0; u < std::min(width, x0 + n); ++u) out[static_cast<size_t>(v * width + u)] = k % 2 ? 245 : 8;
  }
  return out;
}

TEST(StackAlign, FindsKnownShiftsOnANoisyPhotograph) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  const std::vector<uint8_t> ref = capture(photo, w, h, 0, 0, {}, 8.0, 1);
  struct Case {
    int dx, dy, radius;
  };
  const Case cases[] = {{0, 0, 16},    {1, 0, 16},    {0, -1, 16}, {3, -2, 16}, {-7, 5, 16},
                        {16, -16, 16}, {-13, 11, 16}, {2, 3, 4},   {-4, 4, 4},  {20, -25, 32}};
  uint32_t seed = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << " within " << c.radius);
    const std::vector<uint8_t> moved = capture(photo, w, h, c.dx, c.dy, {}, 8.0, seed++);
    const Shift found = shiftOf(planeView8(ref.data(), w, h), planeView8(moved.data(), w, h), c.radius);
    EXPECT_EQ(found, (Shift{c.dx, c.dy}));
  }
  // One and all threads find the same.
  const std::vector<uint8_t> moved = capture(photo, w, h, -5, 2, {}, 8.0, 50);
  EXPECT_EQ(shiftOf(planeView8(ref.data(), w, h), planeView8(moved.data(), w, h), 16, 1), (Shift{-5, 2}));
  // One estimator registers many planes to its reference.
  const ShiftEstimator estimator(planeView8(ref.data(), w, h), 16);
  for (const Case& c : {Case{4, -3, 16}, Case{-9, 1, 16}, Case{0, 0, 16}}) {
    const std::vector<uint8_t> moving = capture(photo, w, h, c.dx, c.dy, {}, 8.0, seed++);
    EXPECT_EQ(estimator.estimate(planeView8(moving.data(), w, h)), (Shift{c.dx, c.dy}));
  }
}

TEST(StackAlign, FindsEveryRowsJitterAfterTheShift) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  const std::vector<uint8_t> ref = capture(photo, w, h, 0, 0, {}, 4.0, 7);
  std::mt19937 random(8);
  std::vector<int> jitter(static_cast<size_t>(h));
  for (int& j : jitter) j = static_cast<int>(random() % 5) - 2;
  const Shift shift{3, -2};
  const std::vector<uint8_t> moved = capture(photo, w, h, shift.dx, shift.dy, jitter, 4.0, 9);
  const PlaneView r = planeView8(ref.data(), w, h), m = planeView8(moved.data(), w, h);
  const ShiftEstimator estimator(r, 8);
  ASSERT_EQ(estimator.estimate(m), shift);
  const std::vector<int> found = estimator.rowShifts(m, shift);
  ASSERT_EQ(found.size(), static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    // A reference row whose moved row lies outside the capture keeps 0.
    const bool outside = y + shift.dy < 0 || y + shift.dy >= h;
    EXPECT_EQ(found[static_cast<size_t>(y)], outside ? 0 : jitter[static_cast<size_t>(y)]) << "row " << y;
  }
  EXPECT_EQ(ShiftEstimator(r, 8, 1).rowShifts(m, shift), found);
}

TEST(StackAlign, SixteenBitPlanesAndMixedDepthsRegisterAlike) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  const std::vector<uint8_t> ref = capture(photo, w, h, 0, 0, {}, 6.0, 11);
  const std::vector<uint8_t> moved = capture(photo, w, h, -3, 4, {}, 6.0, 12);
  std::vector<uint16_t> ref16(ref.begin(), ref.end()), moved16(moved.begin(), moved.end());
  for (uint16_t& v : ref16) v = static_cast<uint16_t>(v * 257);
  for (uint16_t& v : moved16) v = static_cast<uint16_t>(v * 257 + 100);
  EXPECT_EQ(shiftOf(planeView16(ref16.data(), 16, w, h), planeView16(moved16.data(), 16, w, h), 16), (Shift{-3, 4}));
  EXPECT_EQ(shiftOf(planeView8(ref.data(), w, h), planeView16(moved16.data(), 16, w, h), 16), (Shift{-3, 4}));
}

// A sky: a gradient from top to bottom with faint detail (the photograph at
// a tenth of its contrast), as another machine plays it: moved by (dx, dy),
// its levels above black times `gain` plus `brightness`, with noise.
std::vector<uint8_t> sky(const std::vector<uint8_t>& photo, int width, int height, int dx, int dy, double gain,
                         double brightness, double detail, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::vector<uint8_t> out(photo.size());
  for (int v = 0; v < height; ++v) {
    const int y = std::clamp(v - dy, 0, height - 1);
    for (int u = 0; u < width; ++u) {
      const int x = std::clamp(u - dx, 0, width - 1);
      const double scene = 60.0 + 140.0 * y / height + detail * (photo[static_cast<size_t>(y * width + x)] - 128.0);
      const double value = 16.0 + gain * (scene - 16.0) + brightness + noise(random);
      out[static_cast<size_t>(v * width + u)] = static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0, 255.0));
    }
  }
  return out;
}

TEST(StackAlign, MatchedLevelsKeepAGradientFromPullingTheMove) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  const std::vector<uint8_t> ref = sky(photo, w, h, 0, 0, 1.0, 0.0, 0.1, 31);
  struct Case {
    double gain, brightness;
  };
  // Levels as they are, the brighter machine's gradient lies best some rows
  // up or down; matched, the faint detail decides.
  for (const Case c : {Case{1.04, 3.0}, Case{0.96, -3.0}, Case{1.0, 6.0}}) {
    SCOPED_TRACE(::testing::Message() << "gain " << c.gain << ", brightness " << c.brightness);
    const std::vector<uint8_t> moved = sky(photo, w, h, 2, -1, c.gain, c.brightness, 0.1, 32);
    const ShiftEstimator estimator(planeView8(ref.data(), w, h), 16, 0, LevelMatch::normalised);
    const Registration r = estimator.registration(planeView8(moved.data(), w, h));
    EXPECT_EQ(r.shift, (Shift{2, -1}));
    EXPECT_GE(r.sharpness, kSureSharpness);
  }
}

TEST(StackAlign, AMoveWithoutDetailToGoOnIsNotSure) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  struct Case {
    const char* name;
    double detail;  // the photograph's contrast on the gradient
    double gain;    // of the whole picture above black: a fade
    bool sure;
  };
  const Case cases[] = {
      {"the photograph", 1.0, 1.0, true},
      {"a faint sky", 0.1, 1.0, true},
      {"a plain gradient", 0.0, 1.0, false},
      {"the photograph faded out", 1.0, 0.01, false},
      {"black", 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ref = sky(photo, w, h, 0, 0, c.gain, 0.0, c.detail, 41);
    const std::vector<uint8_t> moved = sky(photo, w, h, 3, 1, c.gain, 0.0, c.detail, 42);
    const ShiftEstimator estimator(planeView8(ref.data(), w, h), 16, 0, LevelMatch::normalised);
    const Registration r = estimator.registration(planeView8(moved.data(), w, h));
    EXPECT_EQ(r.sharpness >= kSureSharpness, c.sure) << r.sharpness;
    if (c.sure) {
      EXPECT_EQ(r.shift, (Shift{3, 1}));
    }
    // The move found is the same however it is asked for.
    EXPECT_EQ(estimator.estimate(planeView8(moved.data(), w, h)), r.shift);
  }
}

TEST(StackNoise, EstimatesTheCaptureNoiseDespiteTheScene) {
  int w = 0, h = 0;
  const std::vector<uint8_t> photo = photoGreen(w, h);
  for (const double sigma : {3.0, 8.0, 15.0}) {
    SCOPED_TRACE(sigma);
    const std::vector<uint8_t> noisy = capture(photo, w, h, 0, 0, {}, sigma, 21);
    const double estimate = estimateNoise(planeView8(noisy.data(), w, h));
    // The photo's fine detail (the cat's fur) adds about a level; the
    // dropouts barely count.
    EXPECT_GT(estimate, sigma * 0.95);
    EXPECT_LT(estimate, sigma + 1.2);
  }
  // A noiseless flat plane: all details 0, read as under half a step.
  std::vector<uint8_t> flat(static_cast<size_t>(w * h), 128);
  EXPECT_LT(estimateNoise(planeView8(flat.data(), w, h)), 0.2);
}

}  // namespace
}  // namespace quorvel::stack
