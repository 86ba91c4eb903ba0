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
// A file read whole is then read again by the stack's band reader, in bands
// of a few rows: where that read succeeds it gives the same samples.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include "pictures/picture_files.h"
#include "pictures/still_rows.h"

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

// The still read again in bands of `rows`: where the band reader refuses or
// fails it says why; where it reads, its samples are the picture's.
void checkBands(const std::string& path, const quorvel::stack::Picture& whole, int rows) {
  using namespace quorvel::stack;
  std::string reason;
  const std::unique_ptr<StillReader> reader = openStill(path, reason);
  if (!reader) {
    if (reason.empty()) std::abort();
    return;
  }
  const StillShape& s = reader->shape();
  if (s.width != whole.width() || s.height != whole.height() || s.channels != whole.channels() ||
      s.depth != whole.depth())
    std::abort();
  for (int first = 0; first < s.height; first += rows) {
    const int end = std::min(s.height, first + rows);
    Picture band = Picture::allocate(s.width, end - first, s.channels, s.depth);
    RowPlanes to = planesOf(band);
    to.first = first;
    if (!reader->readRows(first, end, to, reason)) {
      if (reason.empty()) std::abort();
      return;
    }
    for (int c = 0; c < s.channels; ++c) {
      for (int y = first; y < end; ++y) {
        const bool same =
            s.depth == 8 ? std::equal(band.row8(c, y - first), band.row8(c, y - first) + s.width, whole.row8(c, y))
                         : std::equal(band.row16(c, y - first), band.row16(c, y - first) + s.width, whole.row16(c, y));
        if (!same) std::abort();
      }
    }
  }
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
  // Beside the picture, libtiff holds a strip and libpng a row or two, each
  // within the file's size.
  if (static_cast<uint64_t>(peak.load()) > kMemoryLimit + (uint64_t{16} << 20) + 2 * fileSize) std::abort();
  if (loaded) {
    const uint64_t held = out.sampleCount() * static_cast<uint64_t>(out.depth() / 8);
    if (out.empty() || held > kMemoryLimit || (out.channels() != 1 && out.channels() != 3) ||
        (out.depth() != 8 && out.depth() != 16))
      std::abort();
    checkBands(path, out, 1 + data[4] % 7);
  } else if (reason.empty() || out.width() != 2 || out.height() != 1 || out.channels() != 1) {
    std::abort();
  }
  ::unlink(path.c_str());  // libFuzzer ends without exit handlers: leave nothing in /dev/shm
  return 0;
}
