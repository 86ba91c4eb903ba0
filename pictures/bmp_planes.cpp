// Uncompressed BMP files read straight into a picture's planes, a block of
// rows at a time, through the program's own BMP codec: no surface of the
// whole picture is held on the way, so several captures can be read at once
// within the stack's memory. Any file this path does not take (RLE data, an
// embedded colour profile, a file too short or whose headers are refused)
// goes to readBmpFile, which gives it its proper reason.
#include <algorithm>
#include <vector>

#include "pictures/picture_files.h"
#include "platform/bmp_codec.h"
#include "platform/os.h"

namespace quorvel::stack {
namespace {

constexpr size_t kBlockBytes = size_t{256} << 10;

// The reader's own bound: the scan's range, and no more than a quarter of
// the physical memory at four bytes a pixel.
size_t pixelLimit() {
  constexpr size_t kScanRange = size_t{kMaxSurfaceSide} * kMaxSurfaceSide;
  const uint64_t bytes = physicalMemoryBytes();
  if (bytes == 0) return kScanRange;
  return static_cast<size_t>(std::min<uint64_t>(kScanRange, bytes / 4 / sizeof(ColorValue)));
}

struct OpenedBmp {
  OpenFile file;
  bmp::Layout layout;
};

// Opens the file and reads its layout, with the reader's own checks and
// reasons; false with the reason where the reader refuses it.
bool openBmp(const std::filesystem::path& path, OpenedBmp& bmp, Failure& failure) {
  FileStatus status;
  if (!openForReading(path, bmp.file, failure) || !statusOf(bmp.file, status, failure)) return false;
  if (status.type != FileType::ordinary) {
    failure = failureOf(status.type == FileType::directory ? FailureKind::isDirectory : FailureKind::notOrdinaryFile);
    return false;
  }
  const size_t limit = pixelLimit();
  if (status.size > uint64_t{limit} * 4 + (uint64_t{1} << 24)) {
    failure = failureOf(FailureKind::fileTooLarge);
    return false;
  }
  std::vector<uint8_t> head(bmp::kLayoutPrefix);
  size_t got = 0;
  if (!readAt(bmp.file, head.data(), head.size(), 0, got, failure)) return false;
  return bmp::readLayout(head.data(), got, status.size, limit, bmp.layout, failure);
}

// Opens the file and reads its layout when this path can take it.
bool openPlain(const std::filesystem::path& path, OpenedBmp& bmp) {
  Failure ignored;
  return openBmp(path, bmp, ignored) && !bmp.layout.compressed() && !bmp.layout.profilePending;
}

PictureHeader headerOf(const bmp::Layout& layout, bool plain) {
  PictureHeader h{layout.width, layout.height, 3, 8, 0};
  // The plain path holds a block of rows; the others a surface of the
  // whole picture and the file's pixel data.
  h.readerBytes = plain ? kBlockBytes + uint64_t(layout.width) * sizeof(ColorValue)
                        : h.pictureBytes() / 3 * sizeof(ColorValue) + (layout.fileSize - layout.pixelOffset);
  return h;
}

}  // namespace

bool isPlainBmp(const std::filesystem::path& path) {
  OpenedBmp bmp;
  return openPlain(path, bmp) && bmp::UncompressedRows(bmp.layout).known();
}

bool readBmpHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason) {
  OpenedBmp bmp;
  Failure failure;
  if (!openBmp(path, bmp, failure)) {
    reason = englishText(failure);
    return false;
  }
  const bmp::UncompressedRows rows(bmp.layout);
  header = headerOf(bmp.layout, !bmp.layout.compressed() && !bmp.layout.profilePending && rows.known());
  return true;
}

PlainBmpRead readPlainBmp(const std::filesystem::path& path, Picture& out, std::string& reason, uint64_t memoryLimit) {
  OpenedBmp bmp;
  if (!openPlain(path, bmp)) return PlainBmpRead::notPlain;
  const bmp::Layout& layout = bmp.layout;
  const bmp::UncompressedRows rows(layout);
  if (!rows.known() || layout.fileSize - layout.pixelOffset < rows.needed()) return PlainBmpRead::notPlain;
  if (!fitsInMemory(headerOf(layout, true), memoryLimit, reason)) return PlainBmpRead::failed;
  const int width = layout.width, height = layout.height;
  const uint64_t stride = rows.stride();
  const int rowsPerBlock = static_cast<int>(std::clamp<uint64_t>(kBlockBytes / stride, 1, uint64_t(height)));
  std::vector<uint8_t> block(static_cast<size_t>(stride) * static_cast<size_t>(rowsPerBlock));
  std::vector<ColorValue> pixels(static_cast<size_t>(width));
  Picture p = Picture::allocate(width, height, 3, 8);
  for (int first = 0; first < height; first += rowsPerBlock) {
    const int count = std::min(rowsPerBlock, height - first);
    const uint64_t offset = rows.fileRowOffset(first);
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(stride * static_cast<uint64_t>(count), layout.fileSize - offset));
    size_t got = 0;
    Failure failure;
    if (!readAt(bmp.file, block.data(), wanted, offset, got, failure)) {
      reason = englishText(failure);
      return PlainBmpRead::failed;
    }
    if (got < wanted) {
      reason = englishText(failureOf(FailureKind::truncatedPixels));  // the file shrank since it was measured
      return PlainBmpRead::failed;
    }
    for (int k = 0; k < count; ++k) {
      const int fileRow = first + k;
      rows.decodeRow(block.data() + static_cast<size_t>(stride) * static_cast<size_t>(k), pixels.data());
      const int y = layout.topDown ? fileRow : height - 1 - fileRow;
      uint8_t* r = p.row8(0, y);
      uint8_t* g = p.row8(1, y);
      uint8_t* b = p.row8(2, y);
      for (int x = 0; x < width; ++x) {
        const uint32_t v = static_cast<uint32_t>(pixels[static_cast<size_t>(x)]);
        r[x] = static_cast<uint8_t>(v);
        g[x] = static_cast<uint8_t>(v >> 8);
        b[x] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  out = std::move(p);
  return PlainBmpRead::read;
}

}  // namespace quorvel::stack
