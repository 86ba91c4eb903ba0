// The one progress bar of the command-line programs: on a terminal while a
// long command runs, the share done, the count, the rate and the time left.
#pragma once

#include <cstdio>
#include <functional>

namespace quorvel {

// What a bar's count counts, and its rate's name.
struct ProgressUnits {
  const char* count = "rows";
  const char* rate = "rows/s";
};

class ProgressBar {
 public:
  using Units = ProgressUnits;
  // Seconds from any fixed moment on; the steady clock unless a test gives one.
  using Clock = std::function<double()>;

  // A bar that is not shown takes every call and draws nothing.
  explicit ProgressBar(bool shown, std::FILE* out = stderr, Units units = {}, Clock clock = {});

  // `done` of `total` steps are finished (total not positive: not known).
  // Drawn again in place when the whole percent changes, or the count after
  // a fifth of a second.
  void show(long long done, long long total);
  // Clears the bar's line where the bar was drawn.
  void finish();

 private:
  bool shown_;
  std::FILE* out_;
  Units units_;
  Clock clock_;
  double start_;
  double drawnAt_ = 0;
  int percent_ = -1;      // the percent drawn, -1 before the first
  long long drawn_ = -1;  // the count drawn, -1 before the first
};

}  // namespace quorvel
