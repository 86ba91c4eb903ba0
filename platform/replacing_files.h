// The files one run saves, each written like a ReplacingFile beside its
// target, and all renamed over their targets together at the end: until
// commit() every target keeps its earlier file, and a set given up (or
// never committed) leaves none of its temporary files behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/replacing_file.h"

namespace quorvel {

class ReplacingFiles {
 public:
  ReplacingFiles() = default;
  ReplacingFiles(const ReplacingFiles&) = delete;
  ReplacingFiles& operator=(const ReplacingFiles&) = delete;

  // Opens the set's next file, as ReplacingFile::open does; null with the
  // reason when `target` cannot be replaced. The set keeps the file.
  ReplacingFile* add(const std::filesystem::path& target, Failure& reason,
                     ReplacingFile::StaleFiles stale = ReplacingFile::StaleFiles::sweep);
  // Closes every file, then renames each over its target in the order they
  // were added. Only a rename can fail once all are closed (a target made a
  // folder meanwhile): `failed` names it, the files before it are in place
  // and the rest are removed.
  bool commit(Failure& reason, std::filesystem::path& failed);
  // Removes every temporary file: the targets stay as they were.
  void discard() { files_.clear(); }
  size_t size() const { return files_.size(); }

 private:
  std::vector<std::unique_ptr<ReplacingFile>> files_;
};

}  // namespace quorvel
