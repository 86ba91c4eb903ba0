// The horizontal blur.
#include <gtest/gtest.h>

#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using testing::CommandRun;
using testing::filled;
using testing::randomSurface;
using testing::rgb;
using testing::surfaceOf;

Surface blurred(Surface a) {
  CommandRun r;
  r.files.pictures["a.bmp"] = std::move(a);
  EXPECT_EQ(r.run(*findCommand("b")).outcome, Outcome::saved);
  return r.c();
}

// The step as worded: the points two to the left and right, the centre for
// one that reads -1, then the channel sums halved, rounded down.
Surface referenceBlur(const Surface& a) {
  Surface out = a;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const ColorValue centre = readPoint(a, x, y);
      ColorValue left = readPoint(a, x - 2, y), right = readPoint(a, x + 2, y);
      if (left == -1) left = centre;
      if (right == -1) right = centre;
      auto blue = [](ColorValue v) { return (v / 65536) * 65536; };
      auto green = [&](ColorValue v) { return (v / 256) * 256 - blue(v); };
      auto red = [](ColorValue v) { return v % 256; };
      out.row(y)[x] = ((blue(left) + blue(right)) / 131072) * 65536 + ((green(left) + green(right)) / 512) * 256 +
                      (red(left) + red(right)) / 2;
    }
  }
  return out;
}

TEST(Blur, WhiteLineSplitsInTwo) {
  Surface a = filled(15, 3, 0);
  for (int y = 0; y < 3; ++y) a.row(y)[10] = rgb(255, 255, 255);
  const Surface c = blurred(a);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 15; ++x) {
      EXPECT_EQ(c.row(y)[x], (x == 8 || x == 12) ? rgb(127, 127, 127) : 0) << x << "," << y;
    }
  }
}

TEST(Blur, SmallRows) {
  const ColorValue p0 = rgb(1, 10, 200), p1 = rgb(2, 20, 100), p2 = rgb(2, 31, 255), p3 = rgb(7, 0, 0);
  struct Case {
    std::vector<ColorValue> in, out;
  };
  const Case cases[] = {
      {{p0}, {p0}},
      {{p0, p1}, {p0, p1}},
      // The middle of three has no point two away on either side.
      {{p0, p1, p2}, {rgb(1, 20, 227), p1, rgb(1, 20, 227)}},
      // Four wide: x = 0 and 2 pair up, and so do x = 1 and 3.
      {{p0, p1, p2, p3}, {rgb(1, 20, 227), rgb(4, 10, 50), rgb(1, 20, 227), rgb(4, 10, 50)}},
      // Neighbours with red 1 and red 2 give red 1.
      {{rgb(1, 0, 0), 0, 0, 0, rgb(2, 0, 0)}, {0, 0, rgb(1, 0, 0), 0, rgb(1, 0, 0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(blurred(surfaceOf({c.in})), surfaceOf({c.out})) << c.in.size() << " wide";
}

TEST(Blur, RandomPicturesFollowTheWords) {
  const ColorValue colour = rgb(9, 99, 199);
  EXPECT_EQ(blurred(filled(6, 4, colour)), filled(6, 4, colour));
  for (const Surface& a : {randomSurface(1, 7, 1), randomSurface(2, 5, 2), randomSurface(7, 1, 3),
                           randomSurface(5, 5, 4), randomSurface(33, 21, 5)}) {
    EXPECT_EQ(blurred(a), referenceBlur(a)) << a.width() << "x" << a.height();
  }
}

}  // namespace
}  // namespace quorvel
