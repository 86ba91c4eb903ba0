// Writing c.bmp: the encoder's header and row blocks go to a temporary file
// beside the target, which replaces it only once complete. A new file takes
// the mode the umask leaves; a replaced one keeps its own, and one its mode
// keeps from being written is refused like any unwritable file.
#include <algorithm>
#include <memory>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "platform/os.h"

namespace quorvel {

bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, Failure& reason) {
  bmp::WrittenLayout layout;
  if (!bmp::planWrite(surface, layout, reason)) return false;

  ReplacedFile replaced;
  if (!checkReplaceable(path, replaced, reason)) return false;
  // Saves that were killed before they could clean up leave their
  // temporary files; the next save takes them away.
  removeStalePartialFiles(path);
  TemporaryFile temp;
  if (!temp.create(path, reason)) return false;
  // Before any pixel is written, so a private picture's are never readable to others.
  if (replaced.exists && !setFileMode(temp.file(), replaced.mode, reason)) return false;
  uint8_t header[bmp::WrittenLayout::kHeaderSize];
  bmp::encodeHeader(layout, header);
  if (!writeAt(temp.file(), header, sizeof header, 0, reason)) return false;
  // Rows in blocks of about 1 MiB, bottom row first, as they lie in the file.
  const int rowsPerBlock = std::clamp(static_cast<int>((size_t{1} << 20) / layout.stride), 1, layout.height);
  std::unique_ptr<uint8_t[]> block(new uint8_t[size_t{layout.stride} * static_cast<size_t>(rowsPerBlock)]);
  for (int last = layout.height - 1; last >= 0; last -= rowsPerBlock) {
    const int first = std::max(0, last - rowsPerBlock + 1);
    const int count = last - first + 1;
    bmp::encodeRows(layout, surface, first, count, block.get());
    if (!writeAt(temp.file(), block.get(), size_t{layout.stride} * static_cast<size_t>(count),
                 layout.rowOffset(last), reason))
      return false;
  }
  // No fdatasync: the rename alone keeps a failed or interrupted save from
  // touching c.bmp, and ext4 (ordered data) writes a file renamed over an
  // existing one before the rename, so a system crash leaves the old or the
  // new picture. Waiting for the disk would double a whole run's time.
  if (!temp.close(reason) || !renameReplacing(temp.path(), path, reason)) return false;
  temp.release();
  return true;
}

}  // namespace quorvel
