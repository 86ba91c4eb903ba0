// Reading a BMP file: the whole file in one buffer, then its headers and its
// pixel data decoded into a fresh surface that replaces the caller's only on success.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bmp_file.h"
#include "platform/bmp_format.h"

namespace quorvel {
namespace {

// The largest surface the machine can reasonably hold: the scan's range, and
// no more than a quarter of the physical memory (the file's bytes, the other
// surfaces and the window need the rest).
size_t defaultPixelLimit() {
  constexpr size_t kScanRange = size_t{kMaxSurfaceSide} * kMaxSurfaceSide;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kScanRange;
  const size_t bytes = static_cast<size_t>(pages) * static_cast<size_t>(pageSize);
  return std::min(kScanRange, bytes / 4 / sizeof(ColorValue));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file's bytes, in memory of their own; a large buffer asks for huge
// pages, which spares most of the page faults of filling it.
class FileBuffer {
 public:
  explicit FileBuffer(size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
#ifdef MADV_HUGEPAGE
    if (size >= (size_t{2} << 20)) ::madvise(p, size, MADV_HUGEPAGE);
#endif
  }
  ~FileBuffer() {
    if (data_) ::munmap(data_, size_);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
bool readAt(int fd, uint8_t* into, size_t size, uint64_t offset, size_t& got, Failure& reason) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = systemFailure(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Files this large, when uncompressed, are decoded a block of rows at a time
// as they are read: no copy of the whole file is held, which on a capture
// spares more page faults than the decoding itself costs.
constexpr uint64_t kStreamFrom = uint64_t{1} << 20;
constexpr size_t kHeadBytes = size_t{64} << 10;
constexpr size_t kBlockBytes = size_t{256} << 10;

// Decodes the file from its headers in `head` when its pixel data is
// uncompressed and the headers lie within `head`; otherwise leaves the
// decision to the whole-file reader by setting `handled` false.
bool streamUncompressed(int fd, uint64_t fileSize, const uint8_t* head, size_t headSize, size_t maxPixels,
                        Surface& out, Failure& reason, bool& handled) {
  handled = false;
  bmp::Layout layout;
  Failure ignored;
  // A layout that reads from the first bytes alone is the one the whole file gives.
  if (!bmp::readLayout(head, headSize, maxPixels, layout, ignored)) return false;
  if (layout.encoding != bmp::Encoding::rgb && layout.encoding != bmp::Encoding::bitFields) return false;
  const bmp::UncompressedRows rows(layout);
  if (!rows.known()) return false;
  handled = true;
  if (layout.pixelOffset > fileSize || fileSize - layout.pixelOffset < rows.needed()) {
    reason = failureOf(FailureKind::truncatedPixels);
    return false;
  }
  const int h = layout.height;
  const uint64_t stride = rows.stride();
  const size_t rowsPerBlock = static_cast<size_t>(std::max<uint64_t>(1, kBlockBytes / stride));
  std::vector<uint8_t> block(rowsPerBlock * stride);
  try {
    Surface s = Surface::uninitialized(layout.width, h);  // every pixel is written below
    for (int first = 0; first < h; first += static_cast<int>(rowsPerBlock)) {
      const int count = std::min(static_cast<int>(rowsPerBlock), h - first);
      const uint64_t offset = layout.pixelOffset + stride * static_cast<uint64_t>(first);
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(stride * count, fileSize - offset));
      size_t got = 0;
      if (!readAt(fd, block.data(), wanted, offset, got, reason)) return false;
      // The size was checked above, so a short block means the file shrank meanwhile.
      if (got < wanted) {
        reason = failureOf(FailureKind::truncatedPixels);
        return false;
      }
      for (int i = 0; i < count; ++i) {
        const int fileRow = first + i;
        rows.decodeRow(block.data() + stride * i, s.row(layout.topDown ? fileRow : h - 1 - fileRow));
      }
    }
    out = std::move(s);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
  return true;
}

}  // namespace

namespace bmp {

bool decodeBmpWithin(const uint8_t* data, size_t size, size_t maxPixels, Surface& out, Failure& reason) {
  Layout layout;
  if (!readLayout(data, size, maxPixels, layout, reason)) return false;
  try {
    if (layout.encoding == Encoding::rle8 || layout.encoding == Encoding::rle4)
      return decodeRle(data, size, layout, out, reason);
    return decodeUncompressed(data, size, layout, out, reason);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
}

}  // namespace bmp

bool decodeBmp(const uint8_t* data, size_t size, Surface& out, Failure& reason) {
  return bmp::decodeBmpWithin(data, size, defaultPixelLimit(), out, reason);
}

bool readBmpFile(const std::filesystem::path& path, Surface& out, Failure& reason) {
  // Not blocking: a pipe standing at the path is refused below, not waited on.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    reason = systemFailure(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = failureOf(S_ISDIR(info.st_mode) ? FailureKind::isDirectory : FailureKind::notOrdinaryFile);
    return false;
  }
  // No BMP of an allowed size needs more than 4 bytes a pixel plus its headers.
  const size_t maxPixels = defaultPixelLimit();
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  if (fileSize > uint64_t{maxPixels} * 4 + (uint64_t{1} << 24)) {
    reason = failureOf(FailureKind::fileTooLarge);
    return false;
  }
  if (fileSize >= kStreamFrom) {
    uint8_t head[kHeadBytes];
    size_t got = 0;
    if (!readAt(file.get(), head, kHeadBytes, 0, got, reason)) return false;
    bool handled = false;
    const bool ok = streamUncompressed(file.get(), fileSize, head, got, maxPixels, out, reason, handled);
    if (handled) return ok;
  }
  std::optional<FileBuffer> bytes;
  try {
    bytes.emplace(fileSize);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
  size_t filled = 0;
  while (filled < fileSize) {
    const ssize_t n = ::read(file.get(), bytes->data() + filled, fileSize - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = systemFailure(errno);
      return false;
    }
    if (n == 0) break;  // the file shrank since fstat: decode what is there
    filled += static_cast<size_t>(n);
  }
  return bmp::decodeBmpWithin(bytes->data(), filled, maxPixels, out, reason);
}

}  // namespace quorvel
