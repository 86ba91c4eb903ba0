// Writing c.bmp: the encoder's header and row blocks go to a temporary file
// beside the target, which replaces it only once complete. A new file takes
// the mode the umask leaves; a replaced one keeps its own, and one its mode
// keeps from being written is refused like any unwritable file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "platform/replacing_file.h"

namespace quorvel {

namespace {

bool writeLayout(ReplacingFile &file, const bmp::WrittenLayout &layout, const Surface &surface, Failure &reason,
                 const std::function<bool()> &between = {}) {
  uint8_t header[bmp::WrittenLayout::kHeaderSize];
  bmp::encodeHeader(layout, header);
  if (!file.writeAt(header, sizeof header, 0, reason)) return false;
  // Rows in blocks of about 1 MiB, bottom row first, as they lie in the file.
  const int rowsPerBlock = std::clamp(static_cast<int>((size_t{1} << 20) / layout.stride), 1, layout.height);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow)
                                       uint8_t[size_t{layout.stride} * static_cast<size_t>(rowsPerBlock)]);
  if (!block) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
  for (int last = layout.height - 1; last >= 0; last -= rowsPerBlock) {
    const int first = std::max(0, last - rowsPerBlock + 1);
    const int count = last - first + 1;
    bmp::encodeRows(layout, surface, first, count, block.get());
    if (!file.writeAt(block.get(), size_t{layout.stride} * static_cast<size_t>(count), layout.rowOffset(last), reason))
      return false;
    if (!between) continue;
    // A caller that handles events meanwhile has the block go to the disk
    // now: the rename over an earlier c.bmp writes the whole file first.
    file.startWriteback(layout.rowOffset(last), size_t{layout.stride} * static_cast<size_t>(count));
    if (first > 0 && !between()) return false;
  }
  return true;
}

// Commits `file` over `path` with `between` called meanwhile. Renaming over
// an earlier file frees its blocks on the disk, which takes a while for a
// large one (some 150 ms for 288 MB on ext4): the earlier file is held open
// across the rename, so the rename frees nothing, and let go on a thread of
// its own while the caller handles its events. A reader that has it open
// keeps reading it whole.
bool commitBeside(ReplacingFile &file, const std::filesystem::path &path, Failure &reason,
                  const std::function<bool()> &between) {
  OpenFile earlier;
  Failure unheld;
  const bool held = openForReading(path, earlier, unheld);
  if (!file.commit(reason)) return false;
  if (!held) return true;
  std::atomic<bool> released{false};
  try {
    std::thread letGo([&] {
      Failure ignored;  // a file only read has nothing left to tell
      earlier.close(ignored);
      released = true;
    });
    while (!released) {
      between();  // the save is done: an ending program waits for the file to go
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    letGo.join();
  } catch (const std::system_error &) {
    // No thread to spare: let it go here.
  }
  return true;
}

}  // namespace

bool writeBmp(ReplacingFile &file, const Surface &surface, Failure &reason) {
  bmp::WrittenLayout layout;
  return bmp::planWrite(surface, layout, reason) && writeLayout(file, layout, surface, reason);
}

bool writeBmpFile(const std::filesystem::path &path, const Surface &surface, Failure &reason) {
  return writeBmpFile(path, surface, reason, {});
}

bool writeBmpFile(const std::filesystem::path &path, const Surface &surface, Failure &reason,
                  const std::function<bool()> &between) {
  bmp::WrittenLayout layout;
  if (!bmp::planWrite(surface, layout, reason)) return false;
  ReplacingFile file;
  if (!file.open(path, reason) || !writeLayout(file, layout, surface, reason, between)) return false;
  return between ? commitBeside(file, path, reason, between) : file.commit(reason);
}

}  // namespace quorvel
