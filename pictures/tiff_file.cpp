// TIFF files through libtiff: strips or scanlines, 8 or 16 bits of unsigned
// samples, grey (black is zero) or RGB, either planar layout; extra samples
// such as alpha are dropped. Written uncompressed, in one layout.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

#include "pictures/picture_files.h"
#include "platform/replacing_file.h"

namespace quorvel::stack {

// libtiff tells its errors through one handler for the whole program; the
// message of the last one on this thread is kept here.
thread_local std::string tiffMessage;

namespace {

void onTiffError(const char*, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  tiffMessage = text;
}

}  // namespace

void installTiffHandlers() {
  static const bool installed = [] {
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

std::string tiffReason(const char* fallback) { return tiffMessage.empty() ? std::string(fallback) : tiffMessage; }

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The one channel of a separate plane's row into the picture's row.
template <typename T>
void copyPlaneRow(const T* from, int width, T* to) {
  std::copy(from, from + width, to);
}

}  // namespace

bool readTiff(const std::filesystem::path& path, Picture& out, std::string& reason) {
  installTiffHandlers();
  tiffMessage.clear();
  TiffHandle t(TIFFOpen(path.c_str(), "r"));
  if (!t) {
    reason = tiffReason("cannot open the TIFF file");
    return false;
  }
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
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
  Picture p = Picture::allocate(static_cast<int>(width), static_cast<int>(height), channels, bits);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t.get())) + 16);
  const int planes = planar == PLANARCONFIG_SEPARATE ? channels : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(t.get(), line.data(), y, static_cast<uint16_t>(plane)) < 0) {
        reason = tiffReason("broken TIFF data");
        return false;
      }
      const int row = static_cast<int>(y);
      if (planes == 1) {
        p.putRow(row, line.data(), samples);
      } else if (bits == 8) {
        copyPlaneRow(line.data(), static_cast<int>(width), p.row8(plane, row));
      } else {
        copyPlaneRow(reinterpret_cast<const uint16_t*>(line.data()), static_cast<int>(width), p.row16(plane, row));
      }
    }
  }
  out = std::move(p);
  return true;
}

bool writeTiff(const std::filesystem::path& path, const Picture& p, std::string& reason) {
  installTiffHandlers();
  tiffMessage.clear();
  ReplacingFile file;
  Failure failure;
  if (!file.open(path, failure)) {
    reason = englishText(failure);
    return false;
  }
  // libtiff closes the descriptor it is given; it gets a copy.
  const int fd = ::dup(file.descriptor());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  TiffHandle t(TIFFFdOpen(fd, path.c_str(), "w"));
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
  if (file.commit(failure)) return true;
  reason = englishText(failure);
  return false;
}

}  // namespace quorvel::stack
