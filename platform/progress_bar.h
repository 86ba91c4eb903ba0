// A bar on a terminal while a long command runs, drawn again in place only
// when the whole percent changes.
#pragma once

#include <cstdio>

namespace quorvel {

class ProgressBar {
 public:
  // A bar that is not shown takes every call and draws nothing.
  explicit ProgressBar(bool shown, std::FILE* out = stderr) : shown_(shown), out_(out) {}

  // `done` of `total` steps are finished; nothing while total is not positive.
  void show(long long done, long long total);
  // Clears the bar's line where the bar was drawn.
  void finish();

 private:
  bool shown_;
  std::FILE* out_;
  int percent_ = -1;  // the percent drawn, -1 before the first
};

}  // namespace quorvel
