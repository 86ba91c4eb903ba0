#include "platform/replacing_file.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvel {

// The room of a mapped file set aside on a thread of its own, a piece at a
// time from the end: the bands that store into it wait only for their own
// piece, and no two threads ask for room at once (they would queue on the
// file's lock, spinning).
struct ReplacingFile::Reservation {
  std::mutex lock;
  std::condition_variable grown;
  uint64_t from;       // the room from here to the end is set aside
  bool ended = false;  // no more will be: all is, the disk is full, or stopped
  bool stopping = false;
  std::thread thread;

  Reservation(const OpenFile& file, uint64_t size) : from(size) {
    thread = std::thread([this, &file, size] { run(file, size); });
  }
  ~Reservation() {
    {
      std::lock_guard hold(lock);
      stopping = true;
    }
    thread.join();
  }

  void run(const OpenFile& file, uint64_t end) {
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    while (end > 0) {
      {
        std::lock_guard hold(lock);
        if (stopping) break;
      }
      const uint64_t start = end > kPiece ? end - kPiece : 0;
      bool reserved = false;
      Failure reason;
      if (!reserveFileSpace(file, start, end - start, reserved, reason) || !reserved) break;
      {
        std::lock_guard hold(lock);
        from = start;
      }
      grown.notify_all();
      end = start;
    }
    {
      std::lock_guard hold(lock);
      ended = true;
    }
    grown.notify_all();
  }

  bool wait(uint64_t offset) {
    std::unique_lock hold(lock);
    grown.wait(hold, [&] { return from <= offset || ended; });
    return from <= offset;
  }
};

ReplacingFile::ReplacingFile() = default;
ReplacingFile::~ReplacingFile() = default;

bool ReplacingFile::open(const std::filesystem::path& path, Failure& reason, StaleFiles stale) {
  ReplacedFile replaced;
  if (!checkReplaceable(path, replaced, reason)) return false;
  if (stale == StaleFiles::sweep) removeStalePartialFiles(path);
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

bool ReplacingFile::mapForStoring(uint64_t size, uint8_t*& bytes, Failure& reason) {
  bytes = nullptr;
  // A first byte's room tells whether the file system keeps any.
  bool reserved = false;
  if (!reserveFileSpace(temp_.file(), 0, 1, reserved, reason)) return false;
  if (!reserved || size > SIZE_MAX) return true;
  if (!setFileSize(temp_.file(), size, reason)) return false;
  if (!mapping_.map(temp_.file(), static_cast<size_t>(size))) return true;
  try {
    reservation_ = std::make_unique<Reservation>(temp_.file(), size);
  } catch (const std::system_error&) {
    // No thread to spare: each band sets its own room aside.
  }
  bytes = mapping_.data();
  return true;
}

bool ReplacingFile::reserveMapped(uint64_t offset, uint64_t size) {
  if (reservation_) return reservation_->wait(offset);
  bool reserved = false;
  Failure reason;
  return reserveFileSpace(temp_.file(), offset, size, reserved, reason) && reserved;
}

void ReplacingFile::releaseStored(uint64_t from, uint64_t to) {
  mapping_.release(static_cast<size_t>(from), static_cast<size_t>(to));
}

bool ReplacingFile::close(Failure& reason) {
  if (!closed_) {
    reservation_.reset();
    mapping_.unmap();
    closed_ = true;
    closedWhole_ = temp_.close(closeFailure_);
  }
  if (!closedWhole_) reason = closeFailure_;
  return closedWhole_;
}

bool ReplacingFile::commit(Failure& reason) {
  // No fdatasync: the rename alone keeps a failed or interrupted save from
  // touching the target, and ext4 (ordered data) writes a file renamed over
  // an existing one before the rename, so a system crash leaves the old or
  // the new file. Waiting for the disk would double a whole run's time.
  if (!close(reason) || !renameReplacing(temp_.path(), target_, reason)) return false;
  temp_.release();
  return true;
}

}  // namespace quorvel
