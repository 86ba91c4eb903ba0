// Preloaded into the stack by the tests: after QUORVEL_THREADS_LEFT threads
// have started, pthread_create fails with EAGAIN, as it does under a small
// process limit, so that what the program does when it cannot start a
// thread can be seen from outside (also when run as root, whom the process
// limit does not bind).
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> left{-1};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  static const bool limited = [] {
    const char* text = std::getenv("QUORVEL_THREADS_LEFT");
    if (text) left.store(std::atol(text));
    return text != nullptr;
  }();
  if (limited && left.fetch_sub(1) <= 0) return EAGAIN;
  return real(thread, attr, start, arg);
}
