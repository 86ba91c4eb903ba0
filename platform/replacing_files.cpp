#include "platform/replacing_files.h"

namespace quorvel {

ReplacingFile* ReplacingFiles::add(const std::filesystem::path& target, Failure& reason,
                                   ReplacingFile::StaleFiles stale) {
  auto file = std::make_unique<ReplacingFile>();
  if (!file->open(target, reason, stale)) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

bool ReplacingFiles::commit(Failure& reason, std::filesystem::path& failed) {
  // A full disk may show only when a file closes: all are closed before
  // any target is touched.
  for (const std::unique_ptr<ReplacingFile>& file : files_) {
    if (!file->close(reason)) {
      failed = file->target();
      discard();
      return false;
    }
  }
  for (const std::unique_ptr<ReplacingFile>& file : files_) {
    if (!file->commit(reason)) {
      failed = file->target();
      discard();
      return false;
    }
  }
  files_.clear();
  return true;
}

}  // namespace quorvel
