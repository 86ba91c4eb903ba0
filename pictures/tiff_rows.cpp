// TIFF by rows: uncompressed strips read by their offsets in the file, from
// any thread; compressed strips of one plane decoded row after row by
// libtiff; the rest (compressed separate planes) decoded whole by readTiff.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "pictures/still_rows.h"
#include "platform/os.h"

namespace quorvel::stack {
namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// What the rows' readers need of a file's first directory.
struct TiffRowsLayout {
  StillShape shape;
  uint16_t samples = 1;  // per pixel in a contiguous row
  int planes = 1;        // separate planes, one per channel
  bool swapped = false;  // 16-bit words in the other byte order
  size_t lineBytes = 0;  // of one row of one plane
  uint32_t rowsPerStrip = 0;
  uint32_t stripsPerPlane = 0;
  std::vector<uint64_t> stripOffsets;
};

// The bytes a thread reads rows into, kept from band to band.
std::vector<uint8_t>& lineBytes() {
  thread_local std::vector<uint8_t> bytes;
  return bytes;
}

void putLine(const TiffRowsLayout& l, uint8_t* line, int plane, const RowPlanes& to, int y) {
  if (l.swapped && l.shape.depth == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(line), l.lineBytes / 2);
  if (l.planes == 1) {
    spreadRow(line, l.samples, l.shape.width, l.shape.channels, to, y);
  } else if (l.shape.depth == 8) {
    std::memcpy(to.row8(plane, y), line, static_cast<size_t>(l.shape.width));
  } else {
    std::memcpy(to.row16(plane, y), line, static_cast<size_t>(l.shape.width) * 2);
  }
}

// Uncompressed strips, each row at its place in the file.
class TiffOffsetRows final : public StillReader {
 public:
  TiffOffsetRows(OpenFile file, TiffRowsLayout layout) : file_(std::move(file)), l_(std::move(layout)) {
    shape_ = l_.shape;
  }

  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    std::vector<uint8_t>& bytes = lineBytes();
    for (int plane = 0; plane < l_.planes; ++plane) {
      // A strip's rows lie one after the other: one read for each strip's part of the band.
      for (int y = first; y < end;) {
        const uint32_t strip = static_cast<uint32_t>(y) / l_.rowsPerStrip;
        const int stripEnd = static_cast<int>(std::min<uint64_t>(uint64_t(strip + 1) * l_.rowsPerStrip, uint64_t(end)));
        const size_t count = static_cast<size_t>(stripEnd - y);
        const uint64_t offset = l_.stripOffsets[size_t(plane) * l_.stripsPerPlane + strip] +
                                uint64_t(static_cast<uint32_t>(y) % l_.rowsPerStrip) * l_.lineBytes;
        if (bytes.size() < count * l_.lineBytes) bytes.resize(count * l_.lineBytes);
        size_t got = 0;
        Failure failure;
        if (!readAt(file_, bytes.data(), count * l_.lineBytes, offset, got, failure)) {
          reason = englishText(failure);
          return false;
        }
        if (got < count * l_.lineBytes) {
          reason = "broken TIFF data (the file ends inside a strip)";
          return false;
        }
        for (size_t k = 0; k < count; ++k) putLine(l_, bytes.data() + k * l_.lineBytes, plane, to, y + int(k));
        y = stripEnd;
      }
    }
    return true;
  }

 private:
  OpenFile file_;
  TiffRowsLayout l_;
};

// Compressed strips of one plane, decoded row after row.
class TiffScanlines final : public StillReader {
 public:
  TiffScanlines(TiffHandle t, TiffRowsLayout layout) : t_(std::move(t)), l_(std::move(layout)) {
    shape_ = l_.shape;
    line_.resize(static_cast<size_t>(TIFFScanlineSize64(t_.get())) + 16);
  }
  bool inOrder() const override { return true; }

  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    tiffMessage.clear();
    for (; next_ < end; ++next_) {
      if (TIFFReadScanline(t_.get(), line_.data(), static_cast<uint32_t>(next_), 0) < 0) {
        reason = tiffReason("broken TIFF data");
        return false;
      }
      if (next_ >= first) {
        // libtiff gives the machine's word order.
        TiffRowsLayout native = l_;
        native.swapped = false;
        putLine(native, line_.data(), 0, to, next_);
      }
    }
    return true;
  }

 private:
  TiffHandle t_;
  TiffRowsLayout l_;
  std::vector<uint8_t> line_;
  int next_ = 0;
};

// The layout when the file is one this reader takes as readTiff does; false
// leaves the file to readTiff, which gives the reason.
bool layoutOf(TIFF* t, uint64_t fileSize, TiffRowsLayout& l, uint16_t& compression) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  int channels = 0;
  if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1) channels = 1;
  if (photometric == PHOTOMETRIC_RGB && samples >= 3) channels = 3;
  if (channels == 0 || format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16) || TIFFIsTiled(t)) return false;
  if (width == 0 || height == 0 || width > uint32_t(kMaxSurfaceSide) || height > uint32_t(kMaxSurfaceSide))
    return false;
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  l.shape = {static_cast<int>(width), static_cast<int>(height), channels, bits};
  l.samples = samples;
  l.planes = planar == PLANARCONFIG_SEPARATE ? channels : 1;
  l.swapped = TIFFIsByteSwapped(t) != 0;
  l.lineBytes = static_cast<size_t>(TIFFScanlineSize64(t));
  l.rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
  l.stripsPerPlane = (height + l.rowsPerStrip - 1) / l.rowsPerStrip;
  const uint32_t strips = TIFFNumberOfStrips(t);
  const uint32_t perPlane = planar == PLANARCONFIG_SEPARATE ? strips / samples : strips;
  if (l.lineBytes == 0 || perPlane != l.stripsPerPlane) return false;
  if (compression != COMPRESSION_NONE) return true;
  // Every strip read must lie whole in the file.
  for (uint32_t s = 0; s < l.stripsPerPlane * static_cast<uint32_t>(l.planes); ++s) {
    const uint64_t offset = TIFFGetStrileOffset(t, s), count = TIFFGetStrileByteCount(t, s);
    const uint32_t rows = std::min(l.rowsPerStrip, height - (s % l.stripsPerPlane) * l.rowsPerStrip);
    const uint64_t needed = uint64_t(rows) * l.lineBytes;
    if (count < needed || offset > fileSize || fileSize - offset < needed) return false;
    l.stripOffsets.push_back(offset);
  }
  return true;
}

}  // namespace

std::unique_ptr<StillReader> openTiffRows(const std::filesystem::path& path, std::string& reason) {
  auto whole = [&]() -> std::unique_ptr<StillReader> {
    Picture p;
    if (!readTiff(path, p, reason)) return nullptr;
    return wholeStill(std::move(p));
  };
  OpenFile file;
  FileStatus status;
  Failure failure;
  if (!openForReading(path, file, failure) || !statusOf(file, status, failure) ||
      status.type != FileType::ordinary) {
    return whole();
  }
  installTiffHandlers();
  tiffMessage.clear();
  TiffHandle t(TIFFOpen(path.c_str(), "r"));
  TiffRowsLayout layout;
  uint16_t compression = COMPRESSION_NONE;
  if (!t || !layoutOf(t.get(), status.size, layout, compression)) return whole();
  if (compression == COMPRESSION_NONE) return std::make_unique<TiffOffsetRows>(std::move(file), std::move(layout));
  if (layout.planes == 1) return std::make_unique<TiffScanlines>(std::move(t), std::move(layout));
  return whole();
}

}  // namespace quorvel::stack
