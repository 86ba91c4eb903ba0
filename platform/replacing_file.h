// A file written under a temporary name beside its target, which takes the
// target's name only once complete: a failed or interrupted save keeps the
// previous file. A new file takes the mode the umask leaves; a replaced one
// keeps its own, and one whose mode forbids writing is refused like any
// unwritable file. Temporary files that killed saves left behind are removed
// by the next save of the same target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/os.h"
#include "raster/failure.h"

namespace quorvel {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacingFile() = default;

  bool open(const std::filesystem::path& path, Failure& reason);
  // The temporary file's descriptor, for a library that writes on its own
  // (it may write through a dup of it).
  int descriptor() const { return temp_.file().descriptor(); }
  // Appends after what write() wrote so far.
  bool write(const uint8_t* data, size_t size, Failure& reason);
  // Writes at `offset`, in any order.
  bool writeAt(const uint8_t* data, size_t size, uint64_t offset, Failure& reason);
  // Closes the temporary file and renames it over the target.
  bool commit(Failure& reason);

 private:
  std::filesystem::path target_;
  TemporaryFile temp_;
  uint64_t appendAt_ = 0;
};

}  // namespace quorvel
