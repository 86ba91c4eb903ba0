// Reading a BMP file. A small file is read whole and decoded from memory; a
// large one is judged from its first bytes at once, and its rows are then
// decoded a block at a time as they are read, so no copy of the whole file is
// held. The surface replaces the caller's only on success.
#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "platform/os.h"

namespace quorvel {
namespace {

using bmp::defaultPixelLimit;
using bmp::kHeadBytes;
using bmp::kStreamFrom;
constexpr size_t kBlockBytes = size_t{256} << 10;
static_assert(kHeadBytes >= bmp::kLayoutPrefix);

// Reads `size` bytes at `offset`; the size was checked, so a short read
// means the file shrank meanwhile.
bool readWhole(const OpenFile& file, uint8_t* into, size_t size, uint64_t offset, FailureKind shortKind,
               Failure& reason) {
  size_t got = 0;
  if (!readAt(file, into, size, offset, got, reason)) return false;
  if (got == size) return true;
  reason = failureOf(shortKind);
  return false;
}

// Called between the blocks read and decoded; false stops the read, with no reason.
using bmp::Between;

bool goOn(const Between& between) { return !between || between(); }

bool decodeRowsAsRead(const OpenFile& file, const bmp::Layout& layout, Surface& out, Failure& reason,
                      const Between& between) {
  const bmp::UncompressedRows rows(layout);
  if (!rows.known()) {
    reason = failureOf(FailureKind::depthNotDecoded);
    return false;
  }
  if (layout.fileSize - layout.pixelOffset < rows.needed()) {
    reason = failureOf(FailureKind::truncatedPixels);
    return false;
  }
  const int h = layout.height;
  const uint64_t stride = rows.stride();
  const int rowsPerBlock = static_cast<int>(std::clamp<uint64_t>(kBlockBytes / stride, 1, uint64_t(h)));
  std::vector<uint8_t> block(static_cast<size_t>(stride) * static_cast<size_t>(rowsPerBlock));
  Surface s = Surface::uninitialized(layout.width, h);  // every pixel is written below
  for (int first = 0; first < h; first += rowsPerBlock) {
    const int count = std::min(rowsPerBlock, h - first);
    const uint64_t offset = rows.fileRowOffset(first);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(stride * count, layout.fileSize - offset));
    if (!readWhole(file, block.data(), wanted, offset, FailureKind::truncatedPixels, reason)) return false;
    rows.decodeFileRows(block.data(), first, count, s);
    if (first + count < h && !goOn(between)) return false;
  }
  out = std::move(s);
  return true;
}

// The run-length data is read whole, in blocks of kRleBlock, then decoded.
constexpr size_t kRleBlock = size_t{4} << 20;

bool decodeRleAsRead(const OpenFile& file, const bmp::Layout& layout, Surface& out, Failure& reason,
                     const Between& between) {
  const size_t size = static_cast<size_t>(layout.fileSize - layout.pixelOffset);
  const PageBuffer data(size);
  for (size_t done = 0; done < size; done += kRleBlock) {
    const size_t part = std::min(kRleBlock, size - done);
    if (!readWhole(file, data.data() + done, part, layout.pixelOffset + done, FailureKind::truncatedRle, reason) ||
        (done + part < size && !goOn(between)))
      return false;
  }
  return bmp::decodeRle(data.data(), size, layout, out, reason, between);
}

bool readLarge(const OpenFile& file, uint64_t fileSize, size_t maxPixels, Surface& out, Failure& reason,
               const Between& between) {
  std::vector<uint8_t> head(kHeadBytes);
  size_t got = 0;
  if (!readAt(file, head.data(), head.size(), 0, got, reason)) return false;
  if (got < head.size()) fileSize = got;  // the file shrank since it was measured
  bmp::Layout layout;
  if (!bmp::readLayout(head.data(), got, fileSize, maxPixels, layout, reason)) return false;
  if (layout.profilePending) {
    std::vector<uint8_t> profile(static_cast<size_t>(layout.profileLength));
    if (!readWhole(file, profile.data(), profile.size(), layout.profileOffset, FailureKind::badProfile, reason) ||
        !bmp::checkProfile(profile.data(), profile.size(), reason))
      return false;
  }
  if (layout.compressed()) return decodeRleAsRead(file, layout, out, reason, between);
  return decodeRowsAsRead(file, layout, out, reason, between);
}

bool readSmall(const OpenFile& file, uint64_t fileSize, size_t maxPixels, Surface& out, Failure& reason,
               const Between& between) {
  const PageBuffer bytes(static_cast<size_t>(fileSize));
  size_t got = 0;
  if (!readAt(file, bytes.data(), bytes.size(), 0, got, reason)) return false;
  // A file that shrank since it was measured is decoded as far as it goes.
  return bmp::decodeBmpWithin(bytes.data(), got, maxPixels, out, reason, between);
}

}  // namespace

bool decodeBmp(const uint8_t* data, size_t size, Surface& out, Failure& reason) {
  return bmp::decodeBmpWithin(data, size, defaultPixelLimit(), out, reason);
}

bool readBmpFile(const std::filesystem::path& path, Surface& out, Failure& reason) {
  return bmp::readBmpFileWithin(path, defaultPixelLimit(), out, reason);
}

bool readBmpFile(const std::filesystem::path& path, Surface& out, Failure& reason,
                 const std::function<bool()>& between) {
  return bmp::readBmpFileWithin(path, defaultPixelLimit(), out, reason, between);
}

namespace bmp {

size_t defaultPixelLimit() {
  constexpr size_t kScanRange = size_t{kMaxSurfaceSide} * kMaxSurfaceSide;
  const uint64_t bytes = physicalMemoryBytes();
  if (bytes == 0) return kScanRange;
  return static_cast<size_t>(std::min<uint64_t>(kScanRange, bytes / 4 / sizeof(ColorValue)));
}

bool readBmpFileWithin(const std::filesystem::path& path, size_t maxPixels, Surface& out, Failure& reason,
                       const std::function<bool()>& between) {
  OpenFile file;
  FileStatus status;
  if (!openForReading(path, file, reason) || !statusOf(file, status, reason)) return false;
  if (status.type != FileType::ordinary) {
    reason = failureOf(status.type == FileType::directory ? FailureKind::isDirectory : FailureKind::notOrdinaryFile);
    return false;
  }
  // No BMP of an allowed size needs more than 4 bytes a pixel plus its headers.
  if (status.size > uint64_t{maxPixels} * 4 + (uint64_t{1} << 24)) {
    reason = failureOf(FailureKind::fileTooLarge);
    return false;
  }
  try {
    if (status.size >= kStreamFrom) return readLarge(file, status.size, maxPixels, out, reason, between);
    return readSmall(file, status.size, maxPixels, out, reason, between);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
}

}  // namespace bmp
}  // namespace quorvel
