/*
 * Draws progress on one terminal line, rewriting it in place: each frame starts with a carriage
 * return and ends by erasing leftovers of a longer one. A shown bar takes its start time at
 * construction, and show derives the average rate and time left from it. finish wipes the line and
 * forgets the last frame, but keeps that start time.
 */
#include "platform/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quorvel {
namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds to the nearest second: 3725.4 gives 1:02:05.
std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(bool shown, std::FILE* out, Units units, Clock clock)
    : shown_(shown), out_(out), units_(units), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
  start_ = shown_ ? clock_() : 0;
}

void ProgressBar::show(long long done, long long total) {
  // Nothing to count yet, or nothing new.
  if (!shown_ || done == drawn_ || (total <= 0 && done <= 0)) return;
  const double now = clock_();
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : -1;
  const bool due = drawn_ < 0 || now - drawnAt_ >= 0.2;
  // With an unknown total both percents are -1, so only the time limit lets a new count through.
  if (percent == percent_ && !due) return;
  percent_ = percent;
  drawn_ = done;
  drawnAt_ = now;
  const double elapsed = now - start_;
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  char rateText[48];
  std::snprintf(rateText, sizeof rateText, rate >= 100 ? "%.0f %s" : "%.1f %s", rate, units_.rate);
  std::string line = "\r";
  if (total > 0) {
    constexpr int kWidth = 40;
    // Capped at 100 so the padding width below cannot go negative; 50% gives 20 marks and 20
    // spaces.
    const int filled = static_cast<int>(std::min<long long>(100, percent) * kWidth / 100);
    char head[64];
    std::snprintf(head, sizeof head, "[%.*s%*s] %3d%%  ", filled, "########################################",
                  kWidth - filled, "", percent);
    line += head;
  }
  line += std::to_string(done);
  if (total > 0) line += "/" + std::to_string(total);
  line += std::string(" ") + units_.count + "  " + rateText;
  // 300 of 1200 after 30 seconds is 10 a second, so 0:01:30 left.
  if (total > 0) line += "  " + (rate > 0 ? clockText(static_cast<double>(total - done) / rate) : "?") + " left";
  line += "\033[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void ProgressBar::finish() {
  if (drawn_ >= 0) std::fputs("\r\033[K", out_);
  percent_ = -1;
  drawn_ = -1;
}

}  // namespace quorvel
