#include "platform/replacing_file.h"

namespace quorvel {

bool ReplacingFile::open(const std::filesystem::path &path, Failure &reason) {
  ReplacedFile replaced;
  if (!checkReplaceable(path, replaced, reason))
    return false;
  removeStalePartialFiles(path);
  if (!temp_.create(path, reason))
    return false;
  // Before any byte is written, so a private picture's are never readable to
  // others.
  if (replaced.exists && !setFileMode(temp_.file(), replaced.mode, reason))
    return false;
  target_ = path;
  appendAt_ = 0;
  return true;
}

bool ReplacingFile::write(const uint8_t *data, size_t size, Failure &reason) {
  if (!quorvel::writeAt(temp_.file(), data, size, appendAt_, reason))
    return false;
  appendAt_ += size;
  return true;
}

bool ReplacingFile::writeAt(const uint8_t *data, size_t size, uint64_t offset,
                            Failure &reason) {
  return quorvel::writeAt(temp_.file(), data, size, offset, reason);
}

bool ReplacingFile::mapForStoring(uint64_t size, uint8_t *&bytes,
                                  Failure &reason) {
  bytes = nullptr;
  // A first byte's room tells whether the file system keeps any. The rest
  // is set aside band by band, on the cores that store the bands, as one
  // reservation of it all would cost a third of the run on one thread.
  bool reserved = false;
  if (!reserveFileSpace(temp_.file(), 0, 1, reserved, reason))
    return false;
  if (!reserved || size > SIZE_MAX)
    return true;
  if (!setFileSize(temp_.file(), size, reason))
    return false;
  if (mapping_.map(temp_.file(), static_cast<size_t>(size)))
    bytes = mapping_.data();
  return true;
}

bool ReplacingFile::reserveMapped(uint64_t offset, uint64_t size) {
  bool reserved = false;
  Failure reason;
  return reserveFileSpace(temp_.file(), offset, size, reserved, reason) &&
         reserved;
}

void ReplacingFile::releaseStored(uint64_t from, uint64_t to) {
  mapping_.release(static_cast<size_t>(from), static_cast<size_t>(to));
}

bool ReplacingFile::commit(Failure &reason) {
  mapping_.unmap();
  // No fdatasync: the rename alone keeps a failed or interrupted save from
  // touching the target, and ext4 (ordered data) writes a file renamed over
  // an existing one before the rename, so a system crash leaves the old or
  // the new file. Waiting for the disk would double a whole run's time.
  if (!temp_.close(reason) || !renameReplacing(temp_.path(), target_, reason))
    return false;
  temp_.release();
  return true;
}

} // namespace quorvel
