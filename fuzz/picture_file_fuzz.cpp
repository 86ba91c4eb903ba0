// Fuzz target: the stack's picture reader (PNG and TIFF through libpng and
// libtiff, behind the program's own header checks) on a file made of the
// input, laid out as bmp_file_fuzz's:
//   hole (4 bytes, little-endian) | split (2 bytes) | bytes
// the file being bytes[0, split) + `hole` zero bytes + bytes[split, end), so
// strips and chunks may lie far into a large sparse file.
// Besides the sanitizers' checks: a refusal gives a reason and leaves the
// picture as it was; a loaded picture is grey or RGB at 8 or 16 bits within
// the memory limit; and what the read allocates stays within that limit and
// the libraries' buffers, which track the file's size, whatever it declares.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include "pictures/picture_files.h"

namespace {

constexpr uint64_t kMemoryLimit = uint64_t{64} << 20;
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
                                  "/quorvel-picture-fuzz-" + std::to_string(::getpid());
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
  using quorvel::stack::Picture;
  if (size < 6) return 0;
  const uint64_t hole =
      (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) & kHoleMask;
  const uint8_t* bytes = data + 6;
  const size_t count = size - 6;
  const size_t split = std::min<size_t>(uint32_t(data[4]) | uint32_t(data[5]) << 8, count);
  const std::string& path = filePath();
  if (!writeInput(path, bytes, count, split, hole)) std::abort();
  const uint64_t fileSize = count + hole;

  Picture out = Picture::allocate(2, 1, 1, 8);
  std::string reason;
  allocated = 0;
  peak = 0;
  counting = true;
  const bool loaded = quorvel::stack::readPicture(path, out, reason, kMemoryLimit);
  counting = false;
  ::unlink(path.c_str());  // libFuzzer ends without exit handlers: leave nothing in /dev/shm
  // Beside the picture, libtiff holds a strip and libpng a row or two, each
  // within the file's size.
  if (static_cast<uint64_t>(peak.load()) > kMemoryLimit + (uint64_t{16} << 20) + 2 * fileSize) std::abort();
  if (loaded) {
    const uint64_t bytes = out.sampleCount() * static_cast<uint64_t>(out.depth() / 8);
    if (out.empty() || bytes > kMemoryLimit || (out.channels() != 1 && out.channels() != 3) ||
        (out.depth() != 8 && out.depth() != 16))
      std::abort();
  } else if (reason.empty() || out.width() != 2 || out.height() != 1 || out.channels() != 1) {
    std::abort();
  }
  return 0;
}
