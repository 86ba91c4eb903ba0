// Stills read and written a band of rows at a time, so a stack of many
// large captures holds only the rows it is working on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pictures/picture_files.h"

namespace quorvel::stack {

// A still as its file declares it: grey (1) or RGB (3) channels of 8 or 16 bits.
struct StillShape {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth = 8;
};

// Rows first .. first + count - 1 of a still's channels: channel c's row y
// starts at plane[c] + (y - first) * stride samples and its pixels lie
// `step` samples apart; bytes at depth 8, native words at 16. Planes that a
// reader fills are packed (step 1); those it gives from its own bytes may
// be the file's interleaved rows, even bottom up (a negative stride).
struct RowPlanes {
  void* plane[3] = {};
  ptrdiff_t stride = 0;
  ptrdiff_t step = 1;
  int first = 0;
  int depth = 8;

  uint8_t* row8(int c, int y) const { return static_cast<uint8_t*>(plane[c]) + (y - first) * stride; }
  uint16_t* row16(int c, int y) const { return static_cast<uint16_t*>(plane[c]) + (y - first) * stride; }
};

// The planes of a whole picture.
RowPlanes planesOf(Picture& p);
RowPlanes planesOf(const Picture& p);

// Row y from pixels of `step` samples side by side (the first `channels` of
// each taken), of the planes' depth.
void spreadRow(const void* pixels, int step, int width, int channels, const RowPlanes& to, int y);

class StillReader {
 public:
  virtual ~StillReader() = default;
  const StillShape& shape() const { return shape_; }
  // True when rows must be asked for from the top down, one call at a time
  // (a compressed stream); otherwise several threads may read any rows.
  virtual bool inOrder() const { return false; }
  // Rows first .. end - 1 into `to` (of the still's channels and depth).
  virtual bool readRows(int first, int end, const RowPlanes& to, std::string& reason) = 0;
  // The same rows, where the reader likes, in `bytes`: `planes` tells where.
  // A file whose rows hold what the planes need is read straight into
  // `bytes`, with no copy into planes of their own.
  virtual bool readBand(int first, int end, std::vector<uint8_t>& bytes, RowPlanes& planes, std::string& reason);

 protected:
  StillShape shape_;
};

// Opens a BMP, PNG or TIFF file, told apart by its first bytes, for reading
// by rows as readPicture reads it whole: rows by their place in the file
// where its layout allows (uncompressed BMP and TIFF), row after row where
// it is a stream (PNG, compressed TIFF strips), the whole picture decoded
// first only where neither works (compressed BMP, interlaced PNG, compressed
// TIFF of separate planes). Null with a reason for a file readPicture refuses.
std::unique_ptr<StillReader> openStill(const std::filesystem::path& path, std::string& reason);

// The format's own openers, for openStill, and a picture decoded whole.
std::unique_ptr<StillReader> wholeStill(Picture p);
std::unique_ptr<StillReader> openPngRows(const std::filesystem::path& path, std::string& reason);
std::unique_ptr<StillReader> openTiffRows(const std::filesystem::path& path, std::string& reason);

// A picture file written from the top down a band at a time into a
// replacing file, which its owner commits (with a run's other files): the
// same bytes as writePictureTo.
class StillWriter {
 public:
  virtual ~StillWriter() = default;
  // Rows first .. end - 1 from `from`, right after the rows written before.
  virtual bool writeRows(int first, int end, const RowPlanes& from, std::string& reason) = 0;
  // Where the format lets rows be stored straight into the file's mapped
  // bytes (BMP), rows first .. end - 1 stored so from any thread, then told
  // to rowsStored() in their order on the thread that writes. False leaves
  // them to writeRows.
  virtual bool storeRowsInPlace(int, int, const RowPlanes&) { return false; }
  virtual void rowsStored(int, int) {}
  // Every row written: what the format keeps for its end goes to the file.
  virtual bool finish(std::string& reason) = 0;
};

// Begins a still of `shape` in `format` in `file` (BMP: 8 bits only, grey
// written as R = G = B). Null with a reason when it cannot be begun.
std::unique_ptr<StillWriter> createStill(ReplacingFile& file, PictureFormat format, const StillShape& shape,
                                         std::string& reason);

std::unique_ptr<StillWriter> createPngRows(ReplacingFile& file, const StillShape& shape, std::string& reason);
std::unique_ptr<StillWriter> createTiffRows(ReplacingFile& file, const StillShape& shape, std::string& reason);

}  // namespace quorvel::stack
