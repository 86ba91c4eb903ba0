// Preloaded into quorvel-cli by the tests: opening a file named a.bmp throws,
// the way a fault deep inside a command would, so that what the program does
// with an exception nobody catches can be seen from outside.
#include <cstdarg>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (std::string_view(path).ends_with("/a.bmp")) throw std::runtime_error("injected fault opening a.bmp");
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
