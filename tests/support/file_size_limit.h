// A disk that fills up, made by a limit on the size of the files this process
// writes: a write past it fails with EFBIG ("File too large") instead of the
// signal that would end the tests. The limit and the signal's handling are
// restored when the guard goes, or earlier by lift().
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace quorvel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!applied_) std::signal(SIGXFSZ, oldHandler_);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the system refused the limit; the test cannot run then.
  bool applied() const { return applied_; }

  void lift() {
    if (!applied_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
    applied_ = false;
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = SIG_DFL;
  bool applied_ = false;
};

}  // namespace quorvel::testing
