// BMP files read and written a run of rows at a time, by the rows' offsets
// in the file, for the command-line twin's scan in rows.
#include <algorithm>
#include <new>
#include <vector>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "platform/os.h"
#include "platform/replacing_file.h"

namespace quorvel {
namespace {

// The bytes a worker moves, kept from call to call so that their memory is
// touched once.
std::vector<uint8_t>& rowBytes(size_t size) {
  thread_local std::vector<uint8_t> bytes;
  if (bytes.size() < size) bytes.resize(size);
  return bytes;
}

class BmpFileRows final : public RowSource {
 public:
  BmpFileRows(OpenFile file, const bmp::Layout& layout) : file_(std::move(file)), layout_(layout), rows_(layout_) {}

  int width() const override { return layout_.width; }
  int height() const override { return layout_.height; }

  // Surface rows first..end-1 lie one after the other in the file, either way up.
  bool readRows(Surface& into, int first, int end, Failure& reason) override {
    if (end <= first) return true;
    const int firstFileRow = std::min(rows_.fileRowOf(first), rows_.fileRowOf(end - 1));
    const int count = end - first;
    const uint64_t offset = rows_.fileRowOffset(firstFileRow);
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(rows_.stride() * uint64_t(count), layout_.fileSize - offset));
    std::vector<uint8_t>& block = rowBytes(static_cast<size_t>(rows_.stride()) * size_t(count));
    size_t got = 0;
    if (!readAt(file_, block.data(), wanted, offset, got, reason)) return false;
    // The size was checked when the file was opened: it shrank since.
    if (got < wanted) {
      reason = failureOf(FailureKind::truncatedPixels);
      return false;
    }
    rows_.decodeFileRows(block.data(), firstFileRow, count, into);
    return true;
  }

  size_t bgrRowBytes() const override { return layout_.bitsPerPixel == 24 ? static_cast<size_t>(rows_.stride()) : 0; }

  const uint8_t* readBgrRows(int first, int end, std::vector<uint8_t>& buffer, ptrdiff_t& rowStep,
                             Failure& reason) override {
    const int firstFileRow = std::min(rows_.fileRowOf(first), rows_.fileRowOf(end - 1));
    const int count = end - first;
    const size_t stride = static_cast<size_t>(rows_.stride());
    const uint64_t offset = rows_.fileRowOffset(firstFileRow);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(stride * size_t(count), layout_.fileSize - offset));
    if (buffer.size() < stride * size_t(count)) buffer.resize(stride * size_t(count));
    size_t got = 0;
    if (!readAt(file_, buffer.data(), wanted, offset, got, reason)) return nullptr;
    if (got < wanted) {
      reason = failureOf(FailureKind::truncatedPixels);
      return nullptr;
    }
    rowStep = layout_.topDown ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    return buffer.data() + (layout_.topDown ? 0 : stride * size_t(count - 1));
  }

 private:
  OpenFile file_;
  const bmp::Layout layout_;
  const bmp::UncompressedRows rows_;  // refers to layout_
};

class BmpFileSink final : public RowSink {
 public:
  bool begin(const std::filesystem::path& path, int width, int height, Failure& reason) {
    owned_ = std::make_unique<ReplacingFile>();
    file_ = owned_.get();
    return owned_->open(path, reason) && begin(*owned_, width, height, reason);
  }

  // Into a file its owner opened and commits.
  bool begin(ReplacingFile& file, int width, int height, Failure& reason) {
    file_ = &file;
    const Surface outline = Surface::window(width, height, 0);
    if (!bmp::planWrite(outline, layout_, reason)) return false;
    // The bands store their rows into the mapped file themselves: the
    // system then takes in pages on every core instead of copying all the
    // bytes on the one thread that writes.
    if (!file_->mapForStoring(layout_.fileSize(), mapped_, reason)) return false;
    storedFrom_ = releasedFrom_ = layout_.fileSize();
    uint8_t header[bmp::WrittenLayout::kHeaderSize];
    bmp::encodeHeader(layout_, header);
    return file_->writeAt(header, sizeof header, 0, reason);
  }

  // Bottom row first, as they lie in the file.
  void encodeRows(const Surface& from, int first, int end, std::vector<uint8_t>& out) const override {
    if (end <= first) {
      out.clear();
      return;
    }
    if (uint8_t* in = rowsInPlace(first, end)) {
      out.clear();
      bmp::encodeRows(layout_, from, first, end - first, in);
      return;
    }
    out.resize(size_t{layout_.stride} * static_cast<size_t>(end - first));
    bmp::encodeRows(layout_, from, first, end - first, out.data());
  }

  // Only where their room is set aside: a store beyond it would end the
  // process on a full disk, where a write fails the save.
  uint8_t* rowsInPlace(int first, int end) const override {
    const uint64_t offset = layout_.rowOffset(end - 1);
    if (!mapped_ || !file_->reserveMapped(offset, uint64_t{layout_.stride} * uint64_t(end - first))) return nullptr;
    return mapped_ + offset;
  }

  // The rows come from the top, so the bytes stored grow down from the
  // file's end; they leave memory a few MiB at a time, each release
  // interrupting every core the process runs on.
  void storedRows(int first, int end) override {
    if (!mapped_) return;
    const uint64_t from = layout_.rowOffset(end - 1), to = layout_.rowOffset(first) + layout_.stride;
    if (to != storedFrom_) {
      file_->releaseStored(from, to);  // out of order: on its own
      return;
    }
    storedFrom_ = from;
    constexpr uint64_t kReleaseBytes = 4u << 20;
    if (releasedFrom_ - storedFrom_ >= kReleaseBytes) {
      file_->releaseStored(storedFrom_, releasedFrom_);
      releasedFrom_ = storedFrom_;
    }
  }

  bool writeEncodedRows(const uint8_t* block, int first, int end, Failure& reason) override {
    if (end <= first) return true;
    return file_->writeAt(block, size_t{layout_.stride} * size_t(end - first), layout_.rowOffset(end - 1), reason);
  }

  size_t bgrRowBytes() const override { return layout_.stride; }

  bool commit(Failure& reason) override {
    mapped_ = nullptr;
    return file_->commit(reason);
  }
  // The temporary file goes with its owner.
  void abandon() override {
    mapped_ = nullptr;
    if (owned_) owned_ = std::make_unique<ReplacingFile>();
    file_ = owned_.get();
  }

 private:
  bmp::WrittenLayout layout_;
  uint8_t* mapped_ = nullptr;             // the file's bytes, where the bands store them
  uint64_t storedFrom_ = 0;               // the stored bytes run from here to the end
  uint64_t releasedFrom_ = 0;             // and have left memory from here on
  std::unique_ptr<ReplacingFile> owned_;  // where the sink made the file itself
  ReplacingFile* file_ = nullptr;
};

}  // namespace

std::unique_ptr<RowSource> openBmpRows(const std::filesystem::path& path, Failure& reason) {
  auto whole = [&]() -> std::unique_ptr<RowSource> {
    Surface picture;
    if (!readBmpFile(path, picture, reason)) return nullptr;
    return std::make_unique<WholePictureRows>(std::move(picture));
  };
  try {
    OpenFile file;
    FileStatus status;
    if (!openForReading(path, file, reason) || !statusOf(file, status, reason)) return nullptr;
    // The reader's own refusals, and small files, which it reads whole.
    if (status.type != FileType::ordinary || status.size < bmp::kStreamFrom) return whole();
    const size_t maxPixels = bmp::defaultPixelLimit();
    if (status.size > uint64_t{maxPixels} * 4 + (uint64_t{1} << 24)) return whole();
    std::vector<uint8_t> head(bmp::kHeadBytes);
    size_t got = 0;
    if (!readAt(file, head.data(), head.size(), 0, got, reason)) return nullptr;
    bmp::Layout layout;
    // Every refusal, the profile's and the data's included, is the reader's to give.
    if (got < head.size() || !bmp::readLayout(head.data(), got, status.size, maxPixels, layout, reason) ||
        layout.profilePending || layout.compressed())
      return whole();
    const bmp::UncompressedRows rows(layout);
    if (!rows.known() || layout.fileSize - layout.pixelOffset < rows.needed()) return whole();
    return std::make_unique<BmpFileRows>(std::move(file), layout);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return nullptr;
  }
}

std::unique_ptr<RowSink> createBmpRows(const std::filesystem::path& path, int width, int height, Failure& reason) {
  auto sink = std::make_unique<BmpFileSink>();
  if (!sink->begin(path, width, height, reason)) return nullptr;
  return sink;
}

std::unique_ptr<RowSink> createBmpRows(ReplacingFile& file, int width, int height, Failure& reason) {
  auto sink = std::make_unique<BmpFileSink>();
  if (!sink->begin(file, width, height, reason)) return nullptr;
  return sink;
}

}  // namespace quorvel
