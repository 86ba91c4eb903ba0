// TIFF files through libtiff, classic or BigTIFF: strips or scanlines, 8 or
// 16 bits of unsigned samples, grey (black is zero) or RGB, either planar
// layout, in any of the four orientations that keep rows as rows; extra
// samples such as alpha are dropped. Written uncompressed, in one layout.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "pictures/picture_files.h"
#include "pictures/still_rows.h"
#include "platform/os.h"
#include "platform/replacing_file.h"

namespace quorvel::stack {
namespace {

// libtiff tells its errors through one handler for the whole program; the
// message of the last one on this thread is kept here.
thread_local std::string tiffMessage;

void onTiffError(const char*, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  tiffMessage = text;
}

void installTiffHandlers() {
  static const bool installed = [] {
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

std::string tiffReason(const char* fallback) { return tiffMessage.empty() ? std::string(fallback) : tiffMessage; }

// The most bytes one byte of a strip can give under its compression:
// PackBits repeats a byte 128 times for two; an LZW code of 9 bits or more
// gives at most 4096 bytes; no deflate stream expands more than 1032 times.
// The other codecs libtiff may decode (JPEG, LZMA, ZSTD, ...) have no bound
// this simple and are allowed a generous one.
uint64_t expansionBound(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return uint64_t{1} << 16;
  }
}

struct TiffLayout {
  PictureHeader header;
  uint16_t samples = 1;   // per pixel in a contiguous row, the kept channels first
  bool separate = false;  // planes of one sample each; else pixels of `samples`
  int planes = 1;         // the planes read: one per channel, or the pixels' one
  bool mirrored = false;
  bool bottomUp = false;
  uint64_t lineBytes = 0;
};

std::string tooLarge(const TiffLayout& l, uint64_t fileSize) {
  return "the TIFF declares " + std::to_string(l.header.width) + " x " + std::to_string(l.header.height) +
         " pixels of " + std::to_string(l.samples) + " samples, more than its " + std::to_string(fileSize) +
         " bytes can hold";
}

// Opens the file and checks its first directory: what it declares must be a
// layout this reader takes and fit in what the strips it reads can hold.
bool openTiff(const std::filesystem::path& path, TiffHandle& t, TiffLayout& l, std::string& reason) {
  installTiffHandlers();
  tiffMessage.clear();
  t.reset(TIFFOpen(path.c_str(), "r"));
  if (!t) {
    reason = tiffReason("cannot open the TIFF file");
    return false;
  }
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    reason = "TIFF without a colour interpretation";
    return false;
  }
  int channels = 0;
  if (photometric == PHOTOMETRIC_MINISBLACK && samples >= 1) channels = 1;
  if (photometric == PHOTOMETRIC_RGB && samples >= 3) channels = 3;
  if (channels == 0 || format != SAMPLEFORMAT_UINT) {
    reason = "unsupported TIFF colours (grey with black zero or RGB, unsigned samples)";
    return false;
  }
  if (bits != 8 && bits != 16) {
    reason = "unsupported TIFF depth of " + std::to_string(bits) + " bits (8 or 16)";
    return false;
  }
  if (TIFFIsTiled(t.get())) {
    reason = "tiled TIFF is not supported (strips only)";
    return false;
  }
  if (width == 0 || height == 0 || width > uint32_t(kMaxSurfaceSide) || height > uint32_t(kMaxSurfaceSide)) {
    reason = width == 0 || height == 0 ? "empty picture" : "image too large";
    return false;
  }
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_BOTLEFT) {
    reason = "TIFF orientation " + std::to_string(orientation) +
             " turns the picture a quarter (only orientations 1 to 4 are read)";
    return false;
  }
  l.header = {static_cast<int>(width), static_cast<int>(height), channels, bits, 0};
  l.samples = samples;
  l.separate = planar == PLANARCONFIG_SEPARATE;
  l.planes = l.separate ? channels : 1;
  l.mirrored = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
  l.bottomUp = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
  // Every strip of the planes read must come from the file's bytes, at most
  // as many as its compression can give.
  l.lineBytes = static_cast<uint64_t>(TIFFScanlineSize64(t.get()));
  const uint32_t strips = TIFFNumberOfStrips(t.get());
  const uint32_t perPlane = planar == PLANARCONFIG_SEPARATE ? strips / samples : strips;
  if (l.lineBytes == 0 || perPlane == 0) {
    reason = tiffReason("broken TIFF layout");
    return false;
  }
  struct stat status {};
  if (::fstat(TIFFFileno(t.get()), &status) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  uint64_t held = 0;
  for (uint32_t strip = 0; strip < perPlane * static_cast<uint32_t>(l.planes); ++strip) {
    const uint64_t offset = TIFFGetStrileOffset(t.get(), strip), count = TIFFGetStrileByteCount(t.get(), strip);
    if (offset < fileSize) held += std::min(count, fileSize - offset);
  }
  if (l.lineBytes * height * static_cast<uint64_t>(l.planes) > held * expansionBound(compression)) {
    reason = tooLarge(l, fileSize);
    return false;
  }
  l.header.readerBytes = l.lineBytes + 16;
  return true;
}

// Row `y` of the picture as the file's orientation places it.
void mirrorRow(Picture& p, int y) {
  for (int c = 0; c < p.channels(); ++c) {
    if (p.depth() == 8) {
      std::reverse(p.row8(c, y), p.row8(c, y) + p.width());
    } else {
      std::reverse(p.row16(c, y), p.row16(c, y) + p.width());
    }
  }
}

}  // namespace

bool readTiffHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason) {
  TiffHandle t;
  TiffLayout l;
  if (!openTiff(path, t, l, reason)) return false;
  header = l.header;
  return true;
}

bool readTiff(const std::filesystem::path& path, Picture& out, std::string& reason, uint64_t memoryLimit) {
  TiffHandle t;
  TiffLayout l;
  if (!openTiff(path, t, l, reason) || !fitsInMemory(l.header, memoryLimit, reason)) return false;
  const int width = l.header.width, height = l.header.height;
  Picture p = Picture::allocate(width, height, l.header.channels, l.header.depth);
  std::vector<uint8_t> line(static_cast<size_t>(l.header.readerBytes));
  for (int plane = 0; plane < l.planes; ++plane) {
    for (int y = 0; y < height; ++y) {
      if (TIFFReadScanline(t.get(), line.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)) < 0) {
        reason = tiffReason("broken TIFF data");
        return false;
      }
      const int row = l.bottomUp ? height - 1 - y : y;
      if (!l.separate) {
        p.putRow(row, line.data(), l.samples);
      } else if (l.header.depth == 8) {
        std::copy_n(line.data(), width, p.row8(plane, row));
      } else {
        std::copy_n(reinterpret_cast<const uint16_t*>(line.data()), width, p.row16(plane, row));
      }
    }
  }
  if (l.mirrored) {
    for (int y = 0; y < height; ++y) mirrorRow(p, y);
  }
  out = std::move(p);
  return true;
}

namespace {

// The bytes a thread reads rows into, kept from band to band.
std::vector<uint8_t>& lineBytes() {
  thread_local std::vector<uint8_t> bytes;
  return bytes;
}

// What reading rows adds to a file's layout.
struct TiffRows {
  TiffLayout layout;
  bool swapped = false;  // 16-bit words in the other byte order, where the reader reads them itself
  uint32_t rowsPerStrip = 0;
  uint32_t stripsPerPlane = 0;
  std::vector<uint64_t> stripOffsets;
};

// One stored row of one plane into row y of `to`, as the orientation places it.
void putLine(const TiffRows& rows, uint8_t* line, int plane, const RowPlanes& to, int y) {
  const TiffLayout& l = rows.layout;
  const int width = l.header.width;
  if (rows.swapped && l.header.depth == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(line), l.lineBytes / 2);
  // A grey picture of separate planes reads its one plane like a plane of RGB.
  const int first = l.separate ? plane : 0, end = l.separate ? plane + 1 : l.header.channels;
  if (!l.separate) {
    spreadRow(line, l.samples, width, l.header.channels, to, y);
  } else if (l.header.depth == 8) {
    std::memcpy(to.row8(plane, y), line, static_cast<size_t>(width));
  } else {
    std::memcpy(to.row16(plane, y), line, static_cast<size_t>(width) * 2);
  }
  if (!l.mirrored) return;
  for (int c = first; c < end; ++c) {
    if (l.header.depth == 8) {
      std::reverse(to.row8(c, y), to.row8(c, y) + width);
    } else {
      std::reverse(to.row16(c, y), to.row16(c, y) + width);
    }
  }
}

// Uncompressed strips: each row read at its place in the file, from any thread.
class TiffOffsetRows final : public StillReader {
 public:
  TiffOffsetRows(OpenFile file, TiffRows rows) : file_(std::move(file)), r_(std::move(rows)) {
    const PictureHeader& h = r_.layout.header;
    shape_ = {h.width, h.height, h.channels, h.depth};
  }

  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    if (end <= first) return true;
    const TiffLayout& l = r_.layout;
    const size_t line = static_cast<size_t>(l.lineBytes);
    // The stored rows of the band, top down in the file whichever way up it shows.
    const int storedFirst = l.bottomUp ? shape_.height - end : first;
    const int storedEnd = storedFirst + (end - first);
    std::vector<uint8_t>& bytes = lineBytes();
    for (int plane = 0; plane < l.planes; ++plane) {
      // A strip's rows lie one after the other: one read for each strip's part of the band.
      for (int s = storedFirst; s < storedEnd;) {
        const uint32_t strip = static_cast<uint32_t>(s) / r_.rowsPerStrip;
        const int stripEnd =
            static_cast<int>(std::min<uint64_t>(uint64_t{strip + 1} * r_.rowsPerStrip, uint64_t(storedEnd)));
        const size_t count = static_cast<size_t>(stripEnd - s);
        const uint64_t offset = r_.stripOffsets[size_t(plane) * r_.stripsPerPlane + strip] +
                                uint64_t(static_cast<uint32_t>(s) % r_.rowsPerStrip) * line;
        if (bytes.size() < count * line) bytes.resize(count * line);
        size_t got = 0;
        Failure failure;
        if (!readAt(file_, bytes.data(), count * line, offset, got, failure)) {
          reason = englishText(failure);
          return false;
        }
        if (got < count * line) {
          reason = "broken TIFF data (the file ends inside a strip)";
          return false;
        }
        for (size_t k = 0; k < count; ++k) {
          const int stored = s + static_cast<int>(k);
          putLine(r_, bytes.data() + k * line, plane, to, l.bottomUp ? shape_.height - 1 - stored : stored);
        }
        s = stripEnd;
      }
    }
    return true;
  }

 private:
  OpenFile file_;
  TiffRows r_;
};

// Compressed strips of one plane stored from the top, decoded row after row.
class TiffScanlines final : public StillReader {
 public:
  TiffScanlines(TiffHandle t, TiffRows rows) : t_(std::move(t)), r_(std::move(rows)) {
    const PictureHeader& h = r_.layout.header;
    shape_ = {h.width, h.height, h.channels, h.depth};
    line_.resize(static_cast<size_t>(h.readerBytes));
  }
  bool inOrder() const override { return true; }

  bool readRows(int first, int end, const RowPlanes& to, std::string& reason) override {
    tiffMessage.clear();
    for (; next_ < end; ++next_) {
      if (TIFFReadScanline(t_.get(), line_.data(), static_cast<uint32_t>(next_), 0) < 0) {
        reason = tiffReason("broken TIFF data");
        return false;
      }
      if (next_ >= first) putLine(r_, line_.data(), 0, to, next_);
    }
    return true;
  }

 private:
  TiffHandle t_;
  TiffRows r_;
  std::vector<uint8_t> line_;
  int next_ = 0;
};

// The strips of an uncompressed file when each holds its rows whole within
// the file; false leaves the file to libtiff.
bool stripsInFile(TIFF* t, uint64_t fileSize, TiffRows& r) {
  const TiffLayout& l = r.layout;
  const uint32_t height = static_cast<uint32_t>(l.header.height);
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  r.rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
  r.stripsPerPlane = (height + r.rowsPerStrip - 1) / r.rowsPerStrip;
  r.swapped = TIFFIsByteSwapped(t) != 0;
  const uint32_t strips = TIFFNumberOfStrips(t);
  if (uint64_t{r.stripsPerPlane} * static_cast<uint32_t>(l.planes) > strips) return false;
  for (uint32_t s = 0; s < r.stripsPerPlane * static_cast<uint32_t>(l.planes); ++s) {
    const uint32_t rows = std::min(r.rowsPerStrip, height - (s % r.stripsPerPlane) * r.rowsPerStrip);
    const uint64_t offset = TIFFGetStrileOffset(t, s), count = TIFFGetStrileByteCount(t, s);
    const uint64_t needed = uint64_t{rows} * l.lineBytes;
    if (count < needed || offset > fileSize || fileSize - offset < needed) return false;
    r.stripOffsets.push_back(offset);
  }
  return true;
}

std::unique_ptr<StillReader> wholeTiff(const std::filesystem::path& path, std::string& reason) {
  Picture p;
  if (!readTiff(path, p, reason)) return nullptr;
  return wholeStill(std::move(p));
}

}  // namespace

bool tiffReadsRowByRow(const std::filesystem::path& path) {
  TiffHandle t;
  TiffLayout l;
  std::string reason;
  if (!openTiff(path, t, l, reason)) return true;  // refused, so nothing is held
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_NONE || (l.planes == 1 && !l.bottomUp);
}

std::unique_ptr<StillReader> openTiffRows(const std::filesystem::path& path, std::string& reason) {
  TiffHandle t;
  TiffRows rows;
  if (!openTiff(path, t, rows.layout, reason)) return nullptr;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE) {
    OpenFile file;
    FileStatus status;
    Failure failure;
    if (openForReading(path, file, failure) && statusOf(file, status, failure) && status.type == FileType::ordinary &&
        stripsInFile(t.get(), status.size, rows)) {
      return std::make_unique<TiffOffsetRows>(std::move(file), std::move(rows));
    }
  } else if (rows.layout.planes == 1 && !rows.layout.bottomUp) {
    return std::make_unique<TiffScanlines>(std::move(t), std::move(rows));
  }
  t.reset();
  return wholeTiff(path, reason);
}

namespace {

// Uncompressed strips in one layout, written from the top down through libtiff.
class TiffWriter final : public StillWriter {
 public:
  bool begin(ReplacingFile& file, const StillShape& shape, std::string& reason) {
    installTiffHandlers();
    tiffMessage.clear();
    shape_ = shape;
    // libtiff closes the descriptor it is given; it gets a copy.
    const int fd = ::dup(file.descriptor());
    if (fd < 0) {
      reason = std::strerror(errno);
      return false;
    }
    t_.reset(TIFFFdOpen(fd, file.target().c_str(), "w"));
    if (!t_) {
      ::close(fd);
      reason = tiffReason("cannot write the TIFF file");
      return false;
    }
    TIFF* t = t_.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(shape.depth));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(shape.channels));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, shape.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    line_.resize(static_cast<size_t>(shape.width) * shape.channels * (shape.depth / 8));
    return true;
  }

  bool writeRows(int first, int end, const RowPlanes& from, std::string& reason) override {
    tiffMessage.clear();
    for (int y = first; y < end; ++y) {
      for (int c = 0; c < shape_.channels; ++c) {
        if (shape_.depth == 8) {
          const uint8_t* in = from.row8(c, y);
          for (int x = 0; x < shape_.width; ++x) line_[size_t(x) * shape_.channels + c] = in[x];
        } else {
          const uint16_t* in = from.row16(c, y);
          uint16_t* out = reinterpret_cast<uint16_t*>(line_.data());
          for (int x = 0; x < shape_.width; ++x) out[size_t(x) * shape_.channels + c] = in[x];
        }
      }
      if (TIFFWriteScanline(t_.get(), line_.data(), static_cast<uint32_t>(y), 0) < 0) {
        reason = tiffReason("cannot write the TIFF file");
        return false;
      }
    }
    return true;
  }

  bool finish(std::string& reason) override {
    tiffMessage.clear();
    if (!TIFFFlush(t_.get())) {
      reason = tiffReason("cannot write the TIFF file");
      return false;
    }
    t_.reset();
    return true;
  }

 private:
  TiffHandle t_;  // closed before the file is committed
  StillShape shape_;
  std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<StillWriter> createTiffRows(ReplacingFile& file, const StillShape& shape, std::string& reason) {
  auto w = std::make_unique<TiffWriter>();
  if (!w->begin(file, shape, reason)) return nullptr;
  return w;
}

bool writeTiff(ReplacingFile& file, const Picture& p, std::string& reason) {
  std::unique_ptr<StillWriter> w = createTiffRows(file, {p.width(), p.height(), p.channels(), p.depth()}, reason);
  return w && w->writeRows(0, p.height(), planesOf(p), reason) && w->finish(reason);
}

}  // namespace quorvel::stack
