// Runs a piece of a test in a child process of its own: what it costs in
// memory can be measured there, and it can be killed or given other rights
// without touching the test process.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::testing {

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TESTS_UNDER_ASAN 1
#endif
#endif

struct ChildRun {
  int exitCode = -1;    // the body's result, or -1 when the child did not exit
  int signal = 0;       // the signal that ended the child, if one did
  long memoryKiB = -1;  // how far its resident memory grew above what it started with
};

inline long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `body` (returning an exit code 0..255) in a forked child. With
// `addressSpaceLimitMiB`, the child may map only that much more memory, so
// a fault that would reserve gigabytes fails quickly instead (not under the
// address sanitizer, which maps terabytes of shadow memory).
template <class Body>
ChildRun runInChild(Body body, [[maybe_unused]] long addressSpaceLimitMiB = 0) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
#ifndef QUORVEL_TESTS_UNDER_ASAN
    if (addressSpaceLimitMiB > 0) {
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                           static_cast<rlim_t>(addressSpaceLimitMiB) * 1024 * 1024;
      const rlimit bound{limit, limit};
      ::setrlimit(RLIMIT_AS, &bound);
    }
#else
    (void)addressSpaceLimitMiB;
#endif
    const long before = peakResidentKiB();
    const int code = body();
    const long grown = peakResidentKiB() - before;
    ssize_t ignored = ::write(fds[1], &grown, sizeof grown);
    (void)ignored;
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildRun run;
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  long grown = -1;
  if (::read(fds[0], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown)) run.memoryKiB = grown;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace quorvel::testing
