// The horizontal blur.
#include <gtest/gtest.h>

#include "shell/command_table.h"
#include "support/fakes.h"
#include "support/single_image.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

// By channels: each channel the mean, rounded down, of the channels two to
// the left and two to the right, a side outside the row counting as the
// pixel itself.
Surface referenceBlur(const Surface& a) {
  Surface out = a;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const ColorValue* row = a.row(y);
      const auto left = testing::channelsOf(row[x >= 2 ? x - 2 : x]);
      const auto right = testing::channelsOf(row[x + 2 < a.width() ? x + 2 : x]);
      out.row(y)[x] = rgb((left.red + right.red) / 2, (left.green + right.green) / 2, (left.blue + right.blue) / 2);
    }
  }
  return out;
}

TEST(Blur, WhiteLineSplitsInTwo) {
  Surface a = filled(15, 3, 0);
  for (int y = 0; y < 3; ++y) a.row(y)[10] = rgb(255, 255, 255);
  const Surface c = runCommand("b", a).c();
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
  for (const Case& c : cases)
    EXPECT_EQ(runCommand("b", surfaceOf({c.in})).c(), surfaceOf({c.out})) << c.in.size() << " wide";
}

TEST(Blur, RandomPicturesFollowTheWords) {
  const ColorValue colour = rgb(9, 99, 199);
  EXPECT_EQ(runCommand("b", filled(6, 4, colour)).c(), filled(6, 4, colour));
  for (const Surface& a : {randomSurface(1, 7, 1), randomSurface(2, 5, 2), randomSurface(7, 1, 3),
                           randomSurface(5, 5, 4), randomSurface(33, 21, 5)}) {
    EXPECT_EQ(runCommand("b", a).c(), referenceBlur(a)) << a.width() << "x" << a.height();
  }
}

}  // namespace
}  // namespace quorvel
