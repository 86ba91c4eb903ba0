/*
 * Turns picture names into paths through pathOf and hands each request to the BMP reader and
 * writer or the file services, which fill in `reason` on failure. lockFolder alone works on the
 * folder itself.
 */
#include "platform/folder_files.h"

#include "platform/bmp_file.h"
#include "platform/os.h"

namespace quorvel {

bool FolderFiles::fileExists(std::string_view name) { return isOrdinaryFile(pathOf(name)); }

bool FolderFiles::loadSurface(Surface& s, std::string_view name, Failure& reason) {
  return readBmpFile(pathOf(name), s, reason);
}

// When `between` returns false the read ends with false and no reason set, so a stop looks
// different from a failure only there.
bool FolderFiles::loadSurfaceYielding(Surface& s, std::string_view name, Failure& reason,
                                      const std::function<bool()>& between) {
  return readBmpFile(pathOf(name), s, reason, between);
}

bool FolderFiles::saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) {
  return writeBmpFile(pathOf(name), s, reason);
}

// After the file is committed `between` may still be called, but its answer no longer counts.
bool FolderFiles::saveSurfaceImageYielding(const Surface& s, std::string_view name, Failure& reason,
                                           const std::function<bool()>& between) {
  return writeBmpFile(pathOf(name), s, reason, between);
}

// A large uncompressed file gives rows read on demand; a small or run-length coded one is decoded
// whole first.
std::unique_ptr<RowSource> FolderFiles::openRows(std::string_view name, Failure& reason) {
  return openBmpRows(pathOf(name), reason);
}

std::unique_ptr<RowSink> FolderFiles::createRows(std::string_view name, int width, int height, Failure& reason) {
  return createBmpRows(pathOf(name), width, height, reason);
}

bool FolderFiles::deleteFile(std::string_view name, Failure& reason) { return removeFile(pathOf(name), reason); }

bool FolderFiles::renameFile(std::string_view from, std::string_view to, Failure& reason) {
  return renameWithoutReplacing(pathOf(from), pathOf(to), reason);
}

namespace {

// The replacement's file steps take milliseconds, so a lock kept longer than
// this belongs to a program that is stuck: give up rather than wait on it.
constexpr std::chrono::milliseconds kLockPatience{2000};

// Owns the descriptor and unlocks it on destruction; a copy would unlock it twice.
class HeldFolder final : public FolderLock {
 public:
  explicit HeldFolder(int fd) : fd_(fd) {}
  ~HeldFolder() override { unlockFolder(fd_); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FolderLock> FolderFiles::lockFolder(Failure& reason) {
  int held = -1;
  // Qualified because the member hides the free function. It also succeeds with `held` at -1 where
  // no lock can be had, so a non-null result does not prove exclusion.
  if (!quorvel::lockFolder(folder_, kLockPatience, held, reason)) return nullptr;
  return std::make_unique<HeldFolder>(held);
}

}  // namespace quorvel
