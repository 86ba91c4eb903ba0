// Fuzz target: the real file reader on a file made of the input, which may
// declare a large picture over little or sparse data. The input is
//   hole (4 bytes, little-endian) | split (2 bytes) | bytes
// and the file is bytes[0, split) + `hole` zero bytes (a hole in a sparse
// file) + bytes[split, end). A mutation of one header field then reaches the
// block-wise reading of large files, which in-memory inputs never do.
// Besides the sanitizers' checks: a refusal gives a reason and leaves the
// surface as it was, a loaded picture has every pixel written, and the memory
// the reader allocates tracks the file's size (the largest picture a byte of
// data can make: 255 pixels of RLE for every 2 bytes), whatever it declares.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/read_check.h"
#include "platform/bmp_file.h"

extern "C" const char* __asan_default_options() { return "malloc_fill_byte=190:max_malloc_fill_size=2147483647"; }

namespace {

// 16 Mi pixels (64 MiB), so files up to 80 MiB pass the size check.
constexpr size_t kPixelLimit = size_t{1} << 24;
constexpr uint32_t kHoleMask = (uint32_t{1} << 27) - 1;  // up to 128 MiB of hole

std::atomic<bool> counting{false};
std::atomic<int64_t> allocated{0};
std::atomic<int64_t> peak{0};

void onMalloc(const volatile void*, size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  const int64_t now = allocated.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void onFree(const volatile void* p) {
  if (!counting.load(std::memory_order_relaxed) || !p) return;
  allocated.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

const std::string& filePath() {
  static const std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/quorvel-file-fuzz-" + std::to_string(::getpid()) + ".bmp";
  return path;
}

bool writeInput(const std::string& path, const uint8_t* bytes, size_t size, size_t split, uint64_t hole) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok =
      ::pwrite(fd, bytes, split, 0) == static_cast<ssize_t>(split) &&
      ::ftruncate(fd, static_cast<off_t>(split + hole)) == 0 &&
      ::pwrite(fd, bytes + split, size - split, static_cast<off_t>(split + hole)) == static_cast<ssize_t>(size - split);
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel::Surface;
  if (size < 6) return 0;
  const uint64_t hole =
      (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) & kHoleMask;
  const uint8_t* bytes = data + 6;
  const size_t count = size - 6;
  const size_t split = std::min<size_t>(uint32_t(data[4]) | uint32_t(data[5]) << 8, count);
  const std::string& path = filePath();
  if (!writeInput(path, bytes, count, split, hole)) std::abort();
  const uint64_t fileSize = count + hole;

  const Surface before = Surface::blank(2, 1);
  Surface out = before;
  quorvel::Failure reason;
  allocated = 0;
  peak = 0;
  counting = true;
  const bool loaded = quorvel::bmp::readBmpFileWithin(path, kPixelLimit, out, reason);
  counting = false;
  ::unlink(path.c_str());  // libFuzzer ends without exit handlers: leave nothing in /dev/shm
  if (static_cast<uint64_t>(peak.load()) > (uint64_t{16} << 20) + 512 * fileSize) std::abort();
  checkRead(loaded, out, before, reason, kPixelLimit);
  return 0;
}
