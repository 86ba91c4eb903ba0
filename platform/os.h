// The operating-system services the program uses: files, memory, processes.
// Every system call of the program outside the window toolkit is made here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "raster/failure.h"

namespace quorvel {

// The folder that holds the running program file (the current folder when the
// system does not tell; empty when neither is known).
std::filesystem::path programFolder();

// True when `path` is a folder the program may enter; otherwise false with
// the system's reason, which is ENOENT or ENOTDIR when no folder has that
// name.
bool canEnterFolder(const std::filesystem::path& path, Failure& reason);
// True when the program may list the folder at `path`.
bool canReadFolder(const std::filesystem::path& path, Failure& reason);

// True when `path` names an ordinary file (a directory does not count).
bool isOrdinaryFile(const std::filesystem::path& path);

bool removeFile(const std::filesystem::path& path, Failure& reason);

// Gives `from` the name `to`; fails, touching nothing, when `to` exists.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason);
// The same by a hard link and an unlink, for file systems whose rename cannot
// refuse to replace; renameWithoutReplacing falls back on it there.
bool renameByLinking(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason);
// Gives `from` the name `to`, replacing a file of that name in one step.
bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason);

// An advisory lock on `folder` itself (flock on the folder, so no lock file
// appears in it), waiting up to `patience` while another program holds it.
// `held` gets the descriptor that holds it, for unlockFolder. Where the folder
// cannot be opened or its file system keeps no such locks (NFS), there is
// nothing to wait for: true with `held` -1, and the caller goes on unguarded
// as it did before. False, with `reason`, only when the lock stays taken.
bool lockFolder(const std::filesystem::path& folder, std::chrono::milliseconds patience, int& held, Failure& reason);
void unlockFolder(int held);

// How a started file browser launcher ended, filled in from the background.
struct BrowserLaunch {
  std::atomic<bool> ended{false};
  std::atomic<bool> failed{false};  // it found no browser, or the browser failed
};

// Starts the desktop's file browser on `folder` as a separate process, not
// waiting for it. The folder is handed over as one argument, never through a
// shell. Returns null when the launcher could not be started; otherwise the
// state in which it is told how it ended.
std::shared_ptr<const BrowserLaunch> openInFileBrowser(const std::filesystem::path& folder);

// An open file, closed with its owner.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int descriptor() const { return fd_; }
  // Closes now, reporting what the close says (a full disk may show only here).
  bool close(Failure& reason);

 private:
  int fd_ = -1;
};

enum class FileType { ordinary, directory, other };

struct FileStatus {
  FileType type = FileType::other;
  uint64_t size = 0;
  unsigned mode = 0;  // the permission bits
};

// Opens for reading without waiting: a pipe standing at the path does not block.
bool openForReading(const std::filesystem::path& path, OpenFile& file, Failure& reason);
bool statusOf(const OpenFile& file, FileStatus& status, Failure& reason);
// Reads up to `size` bytes at `offset`; fewer (`got`) only at the end of the file.
bool readAt(const OpenFile& file, uint8_t* into, size_t size, uint64_t offset, size_t& got, Failure& reason);
// Writes all `size` bytes at `offset`.
bool writeAt(const OpenFile& file, const uint8_t* data, size_t size, uint64_t offset, Failure& reason);
bool setFileMode(const OpenFile& file, unsigned mode, Failure& reason);
// Sets aside room on the disk for `size` bytes of `file` at `offset` (the
// file grows to hold them), so that storing them later cannot find the disk
// full. `reserved` is false, with no failure, where the file system keeps no
// such room; false with the reason (a full disk) where it has too little.
bool reserveFileSpace(const OpenFile& file, uint64_t offset, uint64_t size, bool& reserved, Failure& reason);
// Makes the file `size` bytes long; bytes it gains read as zero and take no
// room until written.
bool setFileSize(const OpenFile& file, uint64_t size, Failure& reason);
// Starts writing bytes offset..offset+size-1 of the file to the disk without
// waiting for them, so that a later rename over an earlier file (which has
// the new file's bytes written first) waits for few.
void startWriteback(const OpenFile& file, uint64_t offset, uint64_t size);

// Bytes 0..size-1 of a file open for reading and writing, mapped into
// memory and shared with the file: what is stored there is the file's
// content. Only room reserveFileSpace set aside may be stored into, so that
// no store meets a full disk.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { unmap(); }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // False where the system will not map the file (the caller writes it then).
  bool map(const OpenFile& file, size_t size);
  uint8_t* data() const { return data_; }
  // The pages of bytes from..to-1 that lie wholly inside them leave this
  // process's memory; their bytes stay the file's, and storing there again
  // maps them back.
  void release(size_t from, size_t to);
  void unmap();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// What a file that replaces `path` must know of the one there now.
struct ReplacedFile {
  bool exists = false;
  unsigned mode = 0;  // its permission bits, which the new file takes over
};
// Fails with "Permission denied" when a file at `path` is not writable for
// this process as its mode bits say, even where the system would let the
// process replace it anyway (the superuser, or a folder the user may write),
// and with "Is a directory" for a folder.
bool checkReplaceable(const std::filesystem::path& path, ReplacedFile& replaced, Failure& reason);

// A temporary file beside `target`, named `target` + ".partial-" + this
// process's id + "-" + a unique part, created with the mode a new file gets
// (0666 less the umask or as the folder's default ACL says). Until it is
// released, a terminating signal that the process may catch removes it
// before the process ends, with every other one of this process in its
// folder: any number of them at once.
struct RemovalSlot;

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();  // removes the file unless it was kept
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool create(const std::filesystem::path& target, Failure& reason);
  const OpenFile& file() const { return file_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the file; it is then kept or removed by the caller's rename.
  bool close(Failure& reason);
  // The file was renamed away: nothing is left to remove.
  void release();

 private:
  OpenFile file_;
  std::filesystem::path path_;
  struct RemovalSlot* slot_ = nullptr;
};

// Removes the temporary files of `target` (as TemporaryFile names them) left
// by processes that no longer run, as after a kill -9 or a power cut. A file
// of a process that still runs is never touched; a process id that a later
// process has taken keeps its file until that one ends.
void removeStalePartialFiles(const std::filesystem::path& target);
// The same in `folder` for every target whose name `isTarget` accepts, in
// one pass over the folder (a run's many pictures).
void removeStalePartialFiles(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view target)>& isTarget);

// Memory of its own for `size` bytes, mapped fresh from the system (zero
// pages); a large block asks for huge pages.
class PageBuffer {
 public:
  explicit PageBuffer(size_t size);  // throws std::bad_alloc
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_;
};

// Asks the system to back [p, p + bytes) with huge pages where it can: a
// 12-megapixel surface then takes a few dozen page faults instead of tens of
// thousands when it is first written.
void adviseHugePages(void* p, size_t bytes);

// The machine's physical memory in bytes, or 0 when it cannot be told.
uint64_t physicalMemoryBytes();

}  // namespace quorvel
