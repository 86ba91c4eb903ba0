// A file written under a temporary name beside its target, which takes the
// target's name only once complete: a failed or interrupted save keeps the
// previous file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacingFile();

  // Creates the temporary file (`path` + ".partial-XXXXXX", mode 0644).
  bool open(const std::filesystem::path& path, std::string& reason);
  // The temporary file's descriptor, for a library that writes on its own
  // (it may write through a dup of it).
  int descriptor() const { return fd_; }
  bool write(const uint8_t* data, size_t size, std::string& reason);
  // Closes the temporary file and renames it over the target.
  bool commit(std::string& reason);
  // Closes and removes the temporary file.
  void discard();

 private:
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace quorvel
