// The bar the twin and the stack command draw on a terminal.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/progress_bar.h"
#include "support/stdio_text.h"

namespace quorvel {
namespace {

using testing::textOf;

std::string bar(int filled, const char* percent) {
  return "\r[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(40 - filled), ' ') +
         "] " + percent;
}

TEST(ProgressBar, DrawsEachWholePercentOnceAndClearsItsLine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ProgressBar shown(true, out);
  shown.show(0, 0);  // nothing to count yet
  shown.show(1, 300);
  shown.show(2, 300);  // still 0 %: not drawn again
  shown.show(150, 300);
  shown.show(299, 300);
  shown.show(300, 300);
  shown.finish();
  EXPECT_EQ(textOf(out), bar(0, "  0%") + bar(20, " 50%") + bar(39, " 99%") + bar(40, "100%") + "\r\033[K");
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
