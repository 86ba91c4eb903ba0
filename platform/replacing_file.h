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
#include <memory>

#include "platform/os.h"
#include "raster/failure.h"

namespace quorvel {

class ReplacingFile {
 public:
  ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~ReplacingFile();

  // Whether open() first removes the temporary files killed saves of the
  // same target left (`swept`: the caller did, for many targets at once).
  enum class StaleFiles { sweep, swept };
  bool open(const std::filesystem::path& path, Failure& reason, StaleFiles stale = StaleFiles::sweep);
  const std::filesystem::path& target() const { return target_; }
  // The temporary file's descriptor, for a library that writes on its own
  // (it may write through a dup of it).
  int descriptor() const { return temp_.file().descriptor(); }
  // Appends after what write() wrote so far.
  bool write(const uint8_t* data, size_t size, Failure& reason);
  // Writes at `offset`, in any order.
  bool writeAt(const uint8_t* data, size_t size, uint64_t offset, Failure& reason);
  // Starts writing bytes written so far to the disk (startWriteback), for a
  // caller that cannot wait long at commit().
  void startWriteback(uint64_t offset, uint64_t size) { quorvel::startWriteback(temp_.file(), offset, size); }
  // Gives the temporary file `size` bytes and maps them for storing into
  // from any thread: `bytes` points at them, or is null where the file
  // system can do neither (write them then). Their room on the disk is set
  // aside in the background, from the end of the file toward its start, the
  // order in which a scan from the top makes a bottom-up picture's rows.
  bool mapForStoring(uint64_t size, uint8_t*& bytes, Failure& reason);
  // Waits until the room of mapped bytes offset..offset+size-1 is set
  // aside; false where the disk has too little (write them then, which
  // tells the failure). Only such bytes may be stored into: a store beyond
  // the room would end the process (SIGBUS) on a full disk.
  bool reserveMapped(uint64_t offset, uint64_t size);
  // Pages of the mapped bytes from..to-1 leave the process's memory, their
  // bytes kept: the stores to them are done.
  void releaseStored(uint64_t from, uint64_t to);
  // Closes the temporary file, which keeps its name until commit(): the
  // bytes are all written, the descriptor is free for the next file.
  bool close(Failure& reason);
  // Closes the temporary file (unless close() did) and renames it over the target.
  bool commit(Failure& reason);

 private:
  std::filesystem::path target_;
  TemporaryFile temp_;
  FileMapping mapping_;  // unmapped before the file is closed
  uint64_t appendAt_ = 0;
  bool closed_ = false;
  bool closedWhole_ = false;  // what the close said, for a commit after it
  Failure closeFailure_;
  struct Reservation;
  std::unique_ptr<Reservation> reservation_;  // ends before the file closes
};

}  // namespace quorvel
