#include "platform/replacing_file.h"

namespace quorvel {

bool ReplacingFile::open(const std::filesystem::path& path, Failure& reason) {
  ReplacedFile replaced;
  if (!checkReplaceable(path, replaced, reason)) return false;
  removeStalePartialFiles(path);
  if (!temp_.create(path, reason)) return false;
  // Before any byte is written, so a private picture's are never readable to
  // others. The permissions only: a set-user-ID or set-group-ID bit would
  // hand this process's rights to whoever runs the new file.
  if (replaced.exists && !setFileMode(temp_.file(), replaced.mode & 0777, reason)) return false;
  target_ = path;
  appendAt_ = 0;
  return true;
}

bool ReplacingFile::write(const uint8_t* data, size_t size, Failure& reason) {
  if (!quorvel::writeAt(temp_.file(), data, size, appendAt_, reason)) return false;
  appendAt_ += size;
  return true;
}

bool ReplacingFile::writeAt(const uint8_t* data, size_t size, uint64_t offset, Failure& reason) {
  return quorvel::writeAt(temp_.file(), data, size, offset, reason);
}

bool ReplacingFile::commit(Failure& reason) {
  // No fdatasync: the rename alone keeps a failed or interrupted save from
  // touching the target, and ext4 (ordered data) writes a file renamed over
  // an existing one before the rename, so a system crash leaves the old or
  // the new file. Waiting for the disk would double a whole run's time.
  if (!temp_.close(reason) || !renameReplacing(temp_.path(), target_, reason)) return false;
  temp_.release();
  return true;
}

}  // namespace quorvel
