// Reading and writing stills by rows: the planes of a band, BMP through the
// program's own row reader and writer, and the files decoded whole.
#include "pictures/still_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/bmp_file.h"
#include "stack/span_kernels.h"

namespace quorvel::stack {

// Connects stills in files to planes in memory: openStill picks a reader by the file's first bytes
// and createStill a writer by the format asked for. A reader's readRows fills planes the caller
// describes, while readBand first lays such planes out in the caller's bytes and then calls
// readRows. BMP pixels are split from blue-green-red rows on the way in and joined again, bottom
// row first, on the way out. Scratch memory for BMP bands is kept per thread and reused, so its
// contents hold only within one call.
RowPlanes planesOf(Picture& p) {
  RowPlanes r;
  for (int c = 0; c < p.channels(); ++c) {
    r.plane[c] = p.depth() == 8 ? static_cast<void*>(p.row8(c, 0)) : static_cast<void*>(p.row16(c, 0));
  }
  r.stride = p.width();
  r.depth = p.depth();
  return r;
}

// RowPlanes has no const form, so the planes of a const picture come back writable in type; the
// caller must only read through them.
RowPlanes planesOf(const Picture& p) { return planesOf(const_cast<Picture&>(p)); }

void spreadRow(const void* pixels, int step, int width, int channels, const RowPlanes& to, int y) {
  void* rows[3] = {};
  for (int c = 0; c < channels; ++c) {
    rows[c] = to.depth == 8 ? static_cast<void*>(to.row8(c, y)) : static_cast<void*>(to.row16(c, y));
  }
  spreadPixels(pixels, step, width, channels, to.depth, rows);
}

// Lays the channels out one after the other. Rows 10 to 13 of a 100 pixel wide 16-bit RGB still
// take 4 * 100 * 2 = 800 bytes a plane, so the planes start at 0, 800 and 1600. They point into
// `bytes` and go stale once it is resized.
bool StillReader::readBand(int first, int end, std::vector<uint8_t>& bytes, RowPlanes& planes, std::string& reason) {
  const StillShape& s = shape_;
  const size_t planeBytes = static_cast<size_t>(std::max(0, end - first)) * s.width * (s.depth / 8);
  // Never empty: a band of no rows still gives planes to point at.
  if (bytes.size() < planeBytes * static_cast<size_t>(s.channels) + 1) bytes.resize(planeBytes * s.channels + 1);
  planes = {};
  planes.first = first;
  planes.stride = s.width;
  planes.depth = s.depth;
  for (int c = 0; c < s.channels; ++c) planes.plane[c] = bytes.data() + planeBytes * static_cast<size_t>(c);
  return readRows(first, end, planes, reason);
}

namespace {

// A picture decoded whole, for files that cannot be read by rows.
class WholeStill final : public StillReader {
 public:
  explicit WholeStill(Picture p) : picture_(std::move(p)) {
    // Read from the member, since `p` has already been moved from.
    shape_ = {picture_.width(), picture_.height(), picture_.channels(), picture_.depth()};
  }
  bool readRows(int first, int end, const RowPlanes& to, std::string&) override {
    const size_t bytes = static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.depth / 8);
    for (int c = 0; c < shape_.channels; ++c) {
      for (int y = first; y < end; ++y) {
        if (shape_.depth == 8) {
          std::memcpy(to.row8(c, y), picture_.row8(c, y), bytes);
        } else {
          std::memcpy(to.row16(c, y), picture_.row16(c, y), bytes);
        }
      }
    }
    return true;
  }

 private:
  Picture picture_;
};

// The bytes a thread reads a band's rows into, kept from band to band.
std::vector<uint8_t>& bandBytes() {
  // Shared by BMP reading and writing on this thread, so the next use overwrites what the last one
  // left.
  thread_local std::vector<uint8_t> bytes;
  return bytes;
}

// BMP through the program's own reader: 24-bit rows by their offset, other
// uncompressed layouts through its decoder a band at a time, compressed
// files decoded whole.
class BmpStill final : public StillReader {
 public:
  explicit BmpStill(std::unique_ptr<RowSource> rows) : rows_(std::move(rows)) {
    shape_ = {rows_->width(), rows_->height(), 3, 8};
  }

  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    if (end <= first) return true;
    Failure failure;
    const int width = shape_.width;
    if (rows_->bgrRowBytes() > 0) {
      ptrdiff_t rowStep = 0;
      const uint8_t* bgr = rows_->readBgrRows(first, end, bandBytes(), rowStep, failure);
      if (!bgr) {
        reason = englishText(failure);
        return false;
      }
      // `bgr` starts at row `first`, and the signed step leads to the next row down the picture,
      // whichever way the file stores them.
      for (int y = first; y < end; ++y, bgr += rowStep)
        splitBgr(bgr, width, to.row8(0, y), to.row8(1, y), to.row8(2, y));
      return true;
    }
    thread_local Surface window;
    // The window outlives this reader and may come from a still of another width. A shorter last
    // band reuses the larger window.
    if (window.width() != width || window.capacity() < end - first)
      window = Surface::window(width, 1 << 15, end - first);
    window.slideTo(first, end - first);
    if (!rows_->readRows(window, first, end, failure)) {
      reason = englishText(failure);
      return false;
    }
    for (int y = first; y < end; ++y) {
      const ColorValue* pixels = window.row(y);
      uint8_t* r = to.row8(0, y);
      uint8_t* g = to.row8(1, y);
      uint8_t* b = to.row8(2, y);
      for (int x = 0; x < width; ++x) {
        // Red is in the low byte: 0x00332211 gives red 0x11, green 0x22 and blue 0x33.
        const uint32_t v = static_cast<uint32_t>(pixels[x]);
        r[x] = static_cast<uint8_t>(v);
        g[x] = static_cast<uint8_t>(v >> 8);
        b[x] = static_cast<uint8_t>(v >> 16);
      }
    }
    return true;
  }

 private:
  std::unique_ptr<RowSource> rows_;
};

// The length is passed because the TIFF marks contain zero bytes, where strlen would stop.
// Checking `got` keeps a three-byte file "II*" from matching through the zero that `head` was
// filled with.
bool startsWith(const unsigned char* head, size_t got, const char* magic, size_t n) {
  return got >= n && std::memcmp(head, magic, n) == 0;
}

}  // namespace

std::unique_ptr<StillReader> openStill(const std::filesystem::path& path, std::string& reason) {
  unsigned char head[8] = {};
  size_t got = 0;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // A failed stream need not set errno, so zero is reported as a missing file.
      reason = std::strerror(errno ? errno : ENOENT);
      return nullptr;
    }
    in.read(reinterpret_cast<char*>(head), sizeof head);
    got = static_cast<size_t>(in.gcount());
  }
  if (startsWith(head, got, "\x89PNG\r\n\x1A\n", 8)) return openPngRows(path, reason);
  if (startsWith(head, got, "II\x2A\x00", 4) || startsWith(head, got, "MM\x00\x2A", 4))
    return openTiffRows(path, reason);
  if (startsWith(head, got, "BM", 2)) {
    Failure failure;
    std::unique_ptr<RowSource> rows = openBmpRows(path, failure);
    if (!rows) {
      reason = englishText(failure);
      return nullptr;
    }
    return std::make_unique<BmpStill>(std::move(rows));
  }
  reason = "not a BMP, PNG or TIFF file";
  return nullptr;
}

std::unique_ptr<StillReader> wholeStill(Picture p) { return std::make_unique<WholeStill>(std::move(p)); }

namespace {

// 24-bit BMP through the program's own row writer: the rows stored straight
// into the mapped file where it can be, else written at their offsets.
class BmpWriter final : public StillWriter {
 public:
  BmpWriter(std::unique_ptr<RowSink> sink, const StillShape& shape) : sink_(std::move(sink)), shape_(shape) {}

  // False for an empty band or when the sink gives no place for the rows. It does not tell the
  // sink that they are stored; that is left to rowsStored.
  bool storeRowsInPlace(int first, int end, const RowPlanes& from) override {
    uint8_t* bottom = end > first ? sink_->rowsInPlace(first, end) : nullptr;
    if (!bottom) return false;
    encode(first, end, from, bottom);
    return true;
  }
  void rowsStored(int first, int end) override { sink_->storedRows(first, end); }

  bool writeRows(int first, int end, const RowPlanes& from, std::string& reason) override {
    if (end <= first) return true;
    if (storeRowsInPlace(first, end, from)) {
      rowsStored(first, end);
      return true;
    }
    std::vector<uint8_t>& block = bandBytes();
    // Zeroed on each use because encode writes only the pixels: a row 5 pixels wide has 15 bytes,
    // padded to 16 in a BMP, and the last would keep old data.
    block.assign(sink_->bgrRowBytes() * static_cast<size_t>(end - first), 0);
    encode(first, end, from, block.data());
    Failure failure;
    if (sink_->writeEncodedRows(block.data(), first, end, failure)) return true;
    reason = englishText(failure);
    return false;
  }

  bool finish(std::string&) override {
    // The other methods use the sink unchecked, so no rows may follow.
    sink_.reset();
    return true;
  }

 private:
  // Rows first .. end - 1 as the file holds them, the bottom row first at `bottom`.
  void encode(int first, int end, const RowPlanes& from, uint8_t* bottom) const {
    const size_t stride = sink_->bgrRowBytes();
    for (int y = first; y < end; ++y) {
      // For rows 10 to 13, row 13 goes to offset 0 and row 10 to three strides on.
      uint8_t* out = bottom + stride * static_cast<size_t>(end - 1 - y);
      const uint8_t* r = from.row8(0, y);
      // A grey still has one plane, which then serves all three colours.
      const uint8_t* g = from.row8(shape_.channels > 1 ? 1 : 0, y);
      const uint8_t* b = from.row8(shape_.channels > 2 ? 2 : 0, y);
      for (int x = 0; x < shape_.width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
      }
    }
  }

  std::unique_ptr<RowSink> sink_;
  StillShape shape_;
};

}  // namespace

std::unique_ptr<StillWriter> createStill(ReplacingFile& file, PictureFormat format, const StillShape& shape,
                                         std::string& reason) {
  switch (format) {
    case PictureFormat::bmp: {
      // Tested before createBmpRows, so a 16-bit still is refused before the file is handed on.
      if (shape.depth != 8) {
        reason = "BMP holds 8 bits per channel";
        return nullptr;
      }
      Failure failure;
      std::unique_ptr<RowSink> sink = createBmpRows(file, shape.width, shape.height, failure);
      if (!sink) {
        reason = englishText(failure);
        return nullptr;
      }
      return std::make_unique<BmpWriter>(std::move(sink), shape);
    }
    case PictureFormat::png: return createPngRows(file, shape, reason);
    case PictureFormat::tiff: return createTiffRows(file, shape, reason);
    case PictureFormat::unknown: break;
  }
  reason = "unknown picture format (the name should end in .bmp, .png, .tif or .tiff)";
  return nullptr;
}

}  // namespace quorvel::stack
