// Pictures read and written a run of rows at a time, for a scan that holds
// only the rows it reaches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel {

// The rows of a picture file, read in whatever order a scan asks for them.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Rows first..end-1 into `into`, which holds them. Several threads may
  // read at once.
  virtual bool readRows(Surface& into, int first, int end, Failure& reason) = 0;

  // Where the file stores each pixel as blue, green and red bytes: the bytes
  // of a stored row, padding included; else 0.
  virtual size_t bgrRowBytes() const { return 0; }
  // The stored rows first..end-1 as they are, read into `buffer`: the
  // result points at row `first`, and row y lies (y - first) * rowStep bytes
  // from it (rowStep is minus the row's bytes in a file stored bottom up).
  virtual const uint8_t* readBgrRows(int, int, std::vector<uint8_t>&, ptrdiff_t&, Failure&) { return nullptr; }
};

// A picture file written as its rows are finished, which takes its name only
// on commit, so until then a file of that name stays as it was. Rows are
// encoded where they were made (several threads may encode at once), and
// either stored there straight into the file's mapped bytes or written by
// one thread, in any order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Rows first..end-1 of `from`, which holds them, in the form the file
  // stores them: into the file where it is mapped (`out` left empty), else
  // into `out`.
  virtual void encodeRows(const Surface& from, int first, int end, std::vector<uint8_t>& out) const = 0;
  // Rows first..end-1 (first < end) in the file's mapped bytes, the bottom
  // row first, for a band to make them in place; null where it is not mapped.
  virtual uint8_t* rowsInPlace(int, int) const { return nullptr; }
  // Rows first..end-1 as encodeRows gave them into `out`.
  virtual bool writeEncodedRows(const uint8_t* block, int first, int end, Failure& reason) = 0;
  // Rows first..end-1 stored in place are final: the memory that maps them
  // may go.
  virtual void storedRows(int, int) {}
  // The bytes of a stored row where that form is blue, green and red bytes,
  // the bottom row first, each row's padding zero (so a step may make it
  // directly); else 0.
  virtual size_t bgrRowBytes() const { return 0; }
  virtual bool commit(Failure& reason) = 0;
  // Drops what was written.
  virtual void abandon() = 0;
};

// The rows of a picture decoded whole, for files whose layout cannot be read
// a row at a time (compressed data).
class WholePictureRows final : public RowSource {
 public:
  explicit WholePictureRows(Surface picture) : picture_(std::move(picture)) {}
  int width() const override { return picture_.width(); }
  int height() const override { return picture_.height(); }
  bool readRows(Surface& into, int first, int end, Failure&) override {
    if (end > first) std::copy_n(picture_.row(first), size_t(end - first) * size_t(width()), into.row(first));
    return true;
  }

 private:
  Surface picture_;
};

}  // namespace quorvel
