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

bool writeTiff(ReplacingFile& file, const Picture& p, std::string& reason) {
  installTiffHandlers();
  tiffMessage.clear();
  // libtiff closes the descriptor it is given; it gets a copy.
  const int fd = ::dup(file.descriptor());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  TiffHandle t(TIFFFdOpen(fd, file.target().c_str(), "w"));
  if (!t) {
    ::close(fd);
    reason = tiffReason("cannot write the TIFF file");
    return false;
  }
  const uint32_t width = static_cast<uint32_t>(p.width());
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height()));
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(p.depth()));
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(p.channels()));
  TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, p.channels() == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
  std::vector<uint8_t> line(static_cast<size_t>(width) * p.channels() * (p.depth() / 8));
  for (int y = 0; y < p.height(); ++y) {
    p.getRow(y, line.data());
    if (TIFFWriteScanline(t.get(), line.data(), static_cast<uint32_t>(y), 0) < 0) {
      reason = tiffReason("cannot write the TIFF file");
      return false;
    }
  }
  if (!TIFFFlush(t.get())) {
    reason = tiffReason("cannot write the TIFF file");
    return false;
  }
  t.reset();
  return true;
}

}  // namespace quorvel::stack
