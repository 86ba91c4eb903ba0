// Writing c.bmp: the encoder's header and row blocks go to a temporary file
// beside the target, which replaces it only once complete. A new file takes
// the mode the umask leaves; a replaced one keeps its own, and one its mode
// keeps from being written is refused like any unwritable file.
#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "platform/replacing_file.h"

namespace quorvel {

namespace {

bool writeLayout(ReplacingFile &file, const bmp::WrittenLayout &layout, const Surface &surface, Failure &reason,
                 const std::function<bool()> &between = {}) {
  uint8_t header[bmp::WrittenLayout::kHeaderSize];
  bmp::encodeHeader(layout, header);
  if (!file.writeAt(header, sizeof header, 0, reason)) return false;
  // Rows in blocks of about 1 MiB, bottom row first, as they lie in the file.
  const int rowsPerBlock = std::clamp(static_cast<int>((size_t{1} << 20) / layout.stride), 1, layout.height);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow)
                                       uint8_t[size_t{layout.stride} * static_cast<size_t>(rowsPerBlock)]);
  if (!block) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
  for (int last = layout.height - 1; last >= 0; last -= rowsPerBlock) {
    const int first = std::max(0, last - rowsPerBlock + 1);
    const int count = last - first + 1;
    bmp::encodeRows(layout, surface, first, count, block.get());
    if (!file.writeAt(block.get(), size_t{layout.stride} * static_cast<size_t>(count), layout.rowOffset(last), reason))
      return false;
    if (first > 0 && between && !between()) return false;
  }
  return true;
}

}  // namespace

bool writeBmp(ReplacingFile &file, const Surface &surface, Failure &reason) {
  bmp::WrittenLayout layout;
  return bmp::planWrite(surface, layout, reason) && writeLayout(file, layout, surface, reason);
}

bool writeBmpFile(const std::filesystem::path &path, const Surface &surface, Failure &reason) {
  return writeBmpFile(path, surface, reason, {});
}

bool writeBmpFile(const std::filesystem::path &path, const Surface &surface, Failure &reason,
                  const std::function<bool()> &between) {
  bmp::WrittenLayout layout;
  if (!bmp::planWrite(surface, layout, reason)) return false;
  ReplacingFile file;
  return file.open(path, reason) && writeLayout(file, layout, surface, reason, between) && file.commit(reason);
}

}  // namespace quorvel
