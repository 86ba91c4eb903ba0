// A child that runs as the user nobody, for tests of permissions: root,
// whom no permission stops, drops to nobody first; run as another user the
// files' modes shut that user out already.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace quorvel::testing {

constexpr uid_t kNobody = 65534;

// For runPrepared: false when root cannot become nobody (the child ends with 125).
inline bool dropToNobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace quorvel::testing
