// The three stacking formulas on probe values, and whole planes stacked
// against a naive reference: shifts, borders, depths and thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "raster/row_bands.h"
#include "stack/plane_stack.h"

namespace quorvel::stack {
namespace {

TEST(StackFormulas, Table) {
  struct Case {
    // The inputs need not be sorted: {5, 1, 9, 3, 7, 11} gives the median (5 + 7) / 2 = 6.
    std::vector<int32_t> values;
    int32_t mean, median, smart;  // smart-mean at threshold 2
  };
  const Case cases[] = {
      {{7}, 7, 7, 7},
      {{1, 2}, 2, 2, 2},           // 1.5: half to even 2
      {{2, 3}, 2, 2, 2},           // 2.5: half to even 2
      {{0, 255}, 128, 128, 128},   // 127.5 to 128; no value within 2 of 127.5: the median
      {{10, 10, 11}, 10, 10, 10},  // 31 / 3 = 10.33
      {{10, 11, 11}, 11, 11, 11},
      {{1, 2, 3, 4}, 2, 2, 2},                   // mean 2.5 to 2; median (2 + 3) / 2 = 2.5 to 2
      {{2, 3, 4, 5}, 4, 4, 4},                   // 3.5 to 4 both
      {{0, 100, 101, 102, 255}, 112, 101, 101},  // dropouts 0 and 255 rejected
      {{100, 100, 103, 200}, 126, 102, 101},     // median 101.5; 100, 100, 103 within 2: 101
      {{100, 99, 101, 98, 102}, 100, 100, 100},  // all within
      {{5, 1, 9, 3, 7, 11}, 6, 6, 6},            // median 6; 5 and 7 within: 6
      {{0, 0, 10, 10}, 5, 5, 5},                 // none within 2 of 5: the median
      {{65535, 65535, 65534}, 65535, 65535, 65535},
      {{4, 4, 5, 5, 6, 6, 7, 7}, 6, 6, 6},  // 44 / 8 = 5.5 to 6; median 5.5 to 6; 4..7 within 2 of 5.5
      {{1, 1, 2, 2}, 2, 2, 2},              // 1.5 to 2 everywhere
      {{3, 3, 4, 4}, 4, 4, 4},              // 3.5 to 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    const int n = static_cast<int>(c.values.size());
    // The table is constant, so the formulas work on a writable copy. stackMedian comes last,
    // which means that the other two see the values in the order of the table.
    std::vector<int32_t> v = c.values;
    EXPECT_EQ(stackMean(v.data(), n), c.mean);
    EXPECT_EQ(stackSmartMean(v.data(), n, 2), c.smart);
    EXPECT_EQ(stackMedian(v.data(), n), c.median);
  }
}

TEST(StackFormulas, SmartMeanThresholdEdges) {
  // |v - median| <= T keeps v: exactly at T in, one past out.
  const int32_t v[] = {50, 60, 70};
  bool kept[4];
  // 50 and 70 lie exactly 10 from the median 60. With a threshold of 10 the mean is (50 + 60 + 70)
  // / 3 = 60, with 9 it is 60 alone: the results agree, so only the flags tell the two apart.
  EXPECT_EQ(stackSmartMean(v, 3, 10, kept), 60);
  EXPECT_TRUE(kept[0] && kept[1] && kept[2]);
  EXPECT_EQ(stackSmartMean(v, 3, 9, kept), 60);
  EXPECT_TRUE(!kept[0] && kept[1] && !kept[2]);
  // An even count's median of 55 keeps 50 and 60 at T = 5, not at 4.
  const int32_t w[] = {60, 50, 0, 200};
  EXPECT_EQ(stackSmartMean(w, 4, 5, kept), 55);  // (50 + 60) / 2
  // The flags follow the order of the input, not the sorted order: 60 and 50 come first in w and
  // are the two that are kept.
  EXPECT_TRUE(kept[0] && kept[1] && !kept[2] && !kept[3]);
  EXPECT_EQ(stackSmartMean(w, 4, 4, kept), 55);  // none kept: the median itself
  EXPECT_TRUE(!kept[0] && !kept[1] && !kept[2] && !kept[3]);
  // 64 values, the most a stack takes.
  std::vector<int32_t> many(64, 1000);
  // One value far below and one far above the other 62: smart-mean drops both and gives exactly
  // 1000, while the plain mean is (62000 + 65535) / 64 = 1992.7, rounded to 1993.
  many[3] = 0;
  many[40] = 65535;
  EXPECT_EQ(stackSmartMean(many.data(), 64, 16), 1000);
  EXPECT_EQ(stackMean(many.data(), 64), static_cast<int32_t>(std::nearbyint((62 * 1000 + 65535) / 64.0)));
}

// The formulas as worded, on doubles: the reference for whole planes.
int32_t referencePixel(std::vector<int32_t> v, StackMethod method, int threshold) {
  // The vector is passed by value, so sorting it leaves the caller's list in its order. values
  // must keep that order, since it runs in step with from.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  double sum = 0;
  int count = 0;
  for (const int32_t x : v) {
    // One loop serves both means: the plain mean takes every value and ignores the threshold,
    // smart-mean takes those near the median. The distance is measured from the unrounded median,
    // so 4 and 7 both lie 1.5 from 5.5.
    if (method == StackMethod::mean || std::abs(x - median) <= threshold) {
      sum += x;
      ++count;
    }
  }
  // The median also stands in when smart-mean keeps nothing, which avoids dividing by zero.
  // nearbyint rounds halves to even in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  if (method == StackMethod::median || count == 0) return static_cast<int32_t>(std::nearbyint(median));
  return static_cast<int32_t>(std::nearbyint(sum / count));
}

// Owns the samples and the views onto them. The views point into the buffers of the inner vectors,
// so those must not grow once the views exist, and a copy of this struct would have views onto the
// original's samples.
struct RandomPlanes {
  int width, height;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::vector<uint16_t>> words;
  std::vector<PlaneView> views;
};

// Inputs 0, 2, 4, ... of 8 bits, the others of 16, with 8-bit values on a
// narrow range so the methods have ties and values near the median.
RandomPlanes randomPlanes(int n, int width, int height, uint32_t seed, bool mixed) {
  // The generator is seeded by the caller, so a failing case gives the same planes when it is run
  // again.
  std::mt19937 random(seed);
  RandomPlanes r{width, height, {}, {}, {}};
  r.bytes.resize(static_cast<size_t>(n));
  r.words.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const bool deep = mixed && i % 2;
    for (int k = 0; k < width * height; ++k) {
      // Values lie in 100 to 123, and about one in ten is raised by 120 to 220 to 243. The raised
      // ones act as outliers for smart-mean to reject and still fit in 8 bits.
      const uint8_t v = static_cast<uint8_t>(100 + random() % 24 + (random() % 10 == 0 ? 120 : 0));
      if (deep) {
        // At most 243 * 257 + 299 = 62750, which fits in 16 bits. The added noise keeps these
        // samples from being mere multiples of 257, as promoted 8-bit values are.
        r.words[static_cast<size_t>(i)].push_back(static_cast<uint16_t>(v * 257 + random() % 300));
      } else {
        r.bytes[static_cast<size_t>(i)].push_back(v);
      }
    }
  }
  // The views are made in a second pass, after the last push_back, because a growing vector may
  // move its samples and leave a view pointing at freed memory.
  for (int i = 0; i < n; ++i) {
    if (mixed && i % 2) {
      r.views.push_back(planeView16(r.words[static_cast<size_t>(i)].data(), 16, width, height));
    } else {
      r.views.push_back(planeView8(r.bytes[static_cast<size_t>(i)].data(), width, height));
    }
  }
  return r;
}

std::vector<InputShift> randomShifts(int n, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<InputShift> shifts(static_cast<size_t>(n));
  // Starts at 1: input 0 keeps a zero shift and so covers the whole target. The test relies on
  // this, as it leaves no pixel without a value.
  for (int i = 1; i < n; ++i) {
    InputShift& s = shifts[static_cast<size_t>(i)];
    s.dx = static_cast<int>(random() % 7) - 3;
    s.dy = static_cast<int>(random() % 5) - 2;
    // Odd inputs also get a shift for each row, and the list must be as long as the plane is high.
    // Even inputs leave it empty, so both forms are stacked together.
    if (i % 2) {
      for (int y = 0; y < height; ++y) s.rowDx.push_back(static_cast<int>(random() % 5) - 2);
    }
  }
  return shifts;
}

TEST(StackPlanes, MatchesTheFormulasWithShiftsBordersAndAnyThreadCount) {
  struct Case {
    int n;
    StackMethod method;
    bool mixed;
    bool shifted;
    int width = 23;  // beyond 64, the sorting networks' spans of many inputs come in several pieces
  };
  const Case cases[] = {
      {2, StackMethod::mean, false, false},          {5, StackMethod::median, false, true},
      {6, StackMethod::median, true, true},          {5, StackMethod::smartMean, false, true},
      {8, StackMethod::smartMean, true, true},       {3, StackMethod::mean, true, true},
      {64, StackMethod::smartMean, false, false},    {13, StackMethod::median, false, true, 150},
      {64, StackMethod::median, true, true, 150},    {33, StackMethod::median, false, false},
      {17, StackMethod::smartMean, true, true, 150}, {40, StackMethod::smartMean, false, true},
  };
  const int height = 17;
  for (const Case& c : cases) {
    const int width = c.width;
    SCOPED_TRACE(::testing::Message() << c.n << " inputs, method " << static_cast<int>(c.method)
                                      << (c.mixed ? ", mixed" : "") << (c.shifted ? ", shifted" : ""));
    RandomPlanes in = randomPlanes(c.n, width, height, static_cast<uint32_t>(c.n), c.mixed);
    const std::vector<InputShift> shifts = c.shifted ? randomShifts(c.n, height, 99) : std::vector<InputShift>{};
    const int depth = c.mixed ? 16 : 8;
    // The threshold is in units of the target depth: 5 at 8 bits, and 5 * 257 = 1285 where the
    // 8-bit inputs are promoted to 16 bits.
    const int threshold = 5 * (c.mixed ? 257 : 1);
    std::vector<uint16_t> out(static_cast<size_t>(width * height));
    std::vector<uint16_t> outOneThread(out.size());
    std::vector<uint64_t> contributed, contributedOneThread;
    // Both runs have the same inputs and options apart from the thread count, and samples and
    // contribution counts must be identical. Only the first run is then compared with the
    // reference.
    for (const int threads : {0, 1}) {
      std::vector<uint16_t>& o = threads ? outOneThread : out;
      StackOptions options;
      options.method = c.method;
      options.threshold = threshold;
      options.shifts = shifts;
      options.threads = threads;
      options.contributed = threads ? &contributedOneThread : &contributed;
      // The row stride counts samples, not bytes: it is width although each sample is a 16-bit
      // word. The final 1 is the step from one pixel to the next.
      const PlaneTarget target{o.data(), SampleType::u16, depth, width, height, width, 1};
      ASSERT_EQ(stackPlanes(target, in.views, options), StackError::none);
    }
    EXPECT_EQ(out, outOneThread);
    EXPECT_EQ(contributed, contributedOneThread);

    std::vector<uint64_t> expectedCounts(static_cast<size_t>(c.n), 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::vector<int32_t> values;
        std::vector<int> from;
        for (int i = 0; i < c.n; ++i) {
          const InputShift s = shifts.empty() ? InputShift{} : shifts[static_cast<size_t>(i)];
          // The shift leads from the target to the source: with dx = 2, target column 0 reads
          // source column 2. The row's own shift is looked up with the target row y, not with sy.
          const int sx = x + s.dx + s.rowShift(y), sy = y + s.dy;
          // An input that falls outside its plane is left out, not replaced by a border value, so
          // near the edges fewer than n values are stacked and n may change from even to odd.
          if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
          const PlaneView& v = in.views[static_cast<size_t>(i)];
          // 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535. Samples that
          // already have the target's depth stay as they are.
          values.push_back(v.sample(sx, sy) * (v.depth == 8 && depth == 16 ? 257 : 1));
          from.push_back(i);
        }
        ASSERT_FALSE(values.empty());  // the first input is never moved
        const int32_t expected = referencePixel(values, c.method, threshold);
        ASSERT_EQ(out[static_cast<size_t>(y * width + x)], expected) << x << "," << y;
        // Who contributed, counted the plain way.
        std::vector<int32_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t k = sorted.size();
        const double median = k % 2 ? sorted[k / 2] : (sorted[k / 2 - 1] + sorted[k / 2]) / 2.0;
        for (size_t j = 0; j < values.size(); ++j) {
          // With mean and median, an input counts wherever it has a sample. With smart-mean only
          // kept values count, so a pixel that falls back on its median adds to nobody's count.
          const bool counts = c.method != StackMethod::smartMean || std::abs(values[j] - median) <= threshold;
          expectedCounts[static_cast<size_t>(from[j])] += counts;
        }
      }
    }
    EXPECT_EQ(contributed, expectedCounts);
  }
}

TEST(StackPlanes, SixteenBitsFromEightKeepTheExtraPrecision) {
  // 0 and 1: at 8 bits the mean 0.5 goes to 0; promoted, (0 + 257) / 2 =
  // 128.5 goes to 128 -- not 0, as rounding to 8 bits first would give.
  const uint8_t a[] = {0, 10, 200}, b[] = {1, 11, 201}, c[] = {1, 13, 250};
  const PlaneView two[] = {planeView8(a, 3, 1), planeView8(b, 3, 1)};
  uint8_t out8[3];
  uint16_t out16[3];
  StackOptions options;
  // The means of the three columns are 0.5, 10.5 and 200.5, and each goes to the even neighbour:
  // 0, 10 and 200.
  ASSERT_EQ(stackPlanes({out8, SampleType::u8, 8, 3, 1, 3, 1}, two, options), StackError::none);
  EXPECT_EQ(std::vector<int>(out8, out8 + 3), (std::vector<int>{0, 10, 200}));
  ASSERT_EQ(stackPlanes({out16, SampleType::u16, 16, 3, 1, 3, 1}, two, options), StackError::none);
  EXPECT_EQ(std::vector<int>(out16, out16 + 3), (std::vector<int>{128, 2698, 51528}));  // 10.5*257 = 2698.5 to even
  // The threshold is in the target's units: 2 * 257 - 1 keeps 10 and 11
  // promoted (257 from the median), not 13 (514 from it).
  const PlaneView three[] = {planeView8(a, 3, 1), planeView8(b, 3, 1), planeView8(c, 3, 1)};
  options.method = StackMethod::smartMean;
  options.threshold = 2 * 257 - 1;
  // In the last column the median is 201 * 257 = 51657. 200 lies 257 from it and is kept, 250 lies
  // 49 * 257 = 12593 away and is dropped.
  ASSERT_EQ(stackPlanes({out16, SampleType::u16, 16, 3, 1, 3, 1}, three, options), StackError::none);
  EXPECT_EQ(out16[1], 2698);   // (2570 + 2827) / 2
  EXPECT_EQ(out16[2], 51528);  // 200 and 201 kept: 51528.5 to even; 250 dropped
}

TEST(StackPlanes, InterleavedChannelsAreViewsWithAStep) {
  // Two RGB pixels per input, packed: each channel stacks alone.
  const uint8_t a[] = {10, 20, 30, 40, 50, 60}, b[] = {12, 22, 32, 42, 52, 62};
  uint8_t out[6] = {};
  for (int c = 0; c < 3; ++c) {
    // Starting at a + c selects the channel, the step of 3 skips the other two, and the row stride
    // of 6 is two pixels of three samples.
    const PlaneView in[] = {planeView8(a + c, 2, 1, 6, 3), planeView8(b + c, 2, 1, 6, 3)};
    ASSERT_EQ(stackPlanes({out + c, SampleType::u8, 8, 2, 1, 6, 3}, in, StackOptions{}), StackError::none);
  }
  // Checked after the third round, so it also shows that stacking one channel leaves the others in
  // the shared buffer untouched. The first sample is (10 + 12) / 2 = 11.
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{11, 21, 31, 41, 51, 61}));
}

TEST(StackPlanes, RefusesWhatItCannotStack) {
  uint8_t a[4] = {}, out[4] = {};
  uint16_t deep[4] = {};
  const PlaneTarget target{out, SampleType::u8, 8, 2, 2, 2, 1};
  const PlaneView one = planeView8(a, 2, 2);
  struct Case {
    std::vector<PlaneView> inputs;
    PlaneTarget target;
    std::vector<InputShift> shifts;
    StackError error;
  };
  // 65 inputs, one more than a stack takes, give the same error as none. A 10-bit input is refused
  // for a 16-bit target although it is shallower. The last two cases have one shift for two
  // inputs, and three row shifts for a plane of two rows.
  const Case cases[] = {
      {{}, target, {}, StackError::noInputs},
      {std::vector<PlaneView>(65, one), target, {}, StackError::noInputs},
      {{one, planeView8(a, 1, 2)}, target, {}, StackError::sizeMismatch},
      {{one, planeView16(deep, 16, 2, 2)}, target, {}, StackError::depthMismatch},  // deeper than the target
      {{one, planeView16(deep, 10, 2, 2)}, {deep, SampleType::u16, 16, 2, 2, 2, 1}, {}, StackError::depthMismatch},
      {{one, one}, {out, SampleType::u8, 12, 2, 2, 2, 1}, {}, StackError::depthMismatch},  // 12 bits in bytes
      {{one, one}, target, {InputShift{}}, StackError::badShifts},
      {{one, one}, target, {InputShift{}, InputShift{0, 0, {1, 2, 3}}}, StackError::badShifts},
  };
  for (const Case& c : cases) {
    StackOptions options;
    options.shifts = c.shifts;
    // A marker, set again for each case: a refusal has to come before the first sample is written
    // to the target.
    out[0] = 77;
    EXPECT_EQ(stackPlanes(c.target, c.inputs, options), c.error);
    EXPECT_EQ(out[0], 77);
  }
}

TEST(RowBands, EveryRowOnceAndAWorkersExceptionReachesTheCaller) {
  for (const int threads : {1, 4}) {
    std::vector<int> seen(103, 0);
    // 103 is no multiple of 5, so the last band is short: it covers rows 100 to 102, with end one
    // past the last row. Counting needs no lock as long as each row belongs to a single band, and
    // a row given out twice would show as 2.
    forEachBand(103, 5, threads, [&](int, int first, int end) {
      for (int y = first; y < end; ++y) ++seen[static_cast<size_t>(y)];
    });
    EXPECT_EQ(seen, std::vector<int>(103, 1));
    EXPECT_THROW(forEachBand(103, 5, threads,
                             [](int, int first, int) {
                               // Row 50 starts a band of 5 rows, so exactly one band throws while
                               // the others return normally. With 4 threads the exception has to
                               // be carried from a worker to the caller, since one that left a
                               // thread's function would end the program.
                               if (first == 50) throw std::bad_alloc();
                             }),
                 std::bad_alloc);
  }
}

}  // namespace
}  // namespace quorvel::stack
