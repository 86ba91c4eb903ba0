// The bar the twin and the stack command draw on a terminal: the share
// done, the count, the rate and the time left.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/progress_bar.h"
#include "support/stdio_text.h"

namespace quorvel {
namespace {

using testing::textOf;

std::string bar(int filled, const char* rest) {
  return "\r[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(40 - filled), ' ') +
         "] " + rest + "\033[K";
}

// A clock that stands still until the test moves it.
struct FakeClock {
  double now = 100.0;
  ProgressBar::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ProgressBar, DrawsEachWholePercentOnceWithCountRateAndTimeLeft) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  FakeClock time;
  ProgressBar shown(true, out, {"frames", "fps"}, time.clock());
  shown.show(0, 0);  // nothing to count yet
  time.now += 1;
  shown.show(1, 300);
  shown.show(2, 300);  // still 0 % and no time passed: not drawn again
  time.now += 0.5;
  shown.show(3, 300);  // 1 %
  shown.show(4, 300);  // still 1 % and no time passed
  time.now += 0.25;
  shown.show(5, 300);  // still 1 %, but a fifth of a second on: the count again
  time.now += 1.25;
  shown.show(150, 300);
  shown.show(299, 300);
  shown.show(300, 300);
  shown.finish();
  EXPECT_EQ(textOf(out), bar(0, "  0%  1/300 frames  1.0 fps  0:04:59 left") +
                             bar(0, "  1%  3/300 frames  2.0 fps  0:02:29 left") +
                             bar(0, "  1%  5/300 frames  2.9 fps  0:01:43 left") +
                             bar(20, " 50%  150/300 frames  50.0 fps  0:00:03 left") +
                             bar(39, " 99%  299/300 frames  99.7 fps  0:00:00 left") +
                             bar(40, "100%  300/300 frames  100 fps  0:00:00 left") + "\r\033[K");
  std::fclose(out);
}

TEST(ProgressBar, WithoutATotalShowsTheCountAndRateNowAndThen) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  FakeClock time;
  ProgressBar shown(true, out, {}, time.clock());
  time.now += 2;
  shown.show(10, 0);
  shown.show(11, -1);  // too soon
  time.now += 0.25;
  shown.show(12, 0);
  shown.finish();
  EXPECT_EQ(textOf(out), "\r10 rows  5.0 rows/s\033[K\r12 rows  5.3 rows/s\033[K\r\033[K");
  std::fclose(out);
}

TEST(ProgressBar, HiddenOrNeverDrawnWritesNothing) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ProgressBar hidden(false, out);
  hidden.show(1, 2);
  hidden.finish();
  ProgressBar unused(true, out);
  unused.finish();
  EXPECT_EQ(textOf(out), "");
  std::fclose(out);
}

}  // namespace
}  // namespace quorvel
