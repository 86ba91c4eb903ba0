#include "platform/progress_bar.h"

namespace quorvel {

void ProgressBar::show(long long done, long long total) {
  if (!shown_ || total <= 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == percent_) return;
  percent_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(out_, "\r[%.*s%*s] %3d%%", filled, "########################################", kWidth - filled, "",
               percent);
  std::fflush(out_);
}

void ProgressBar::finish() {
  if (percent_ >= 0) std::fputs("\r\033[K", out_);
  percent_ = -1;
}

}  // namespace quorvel
