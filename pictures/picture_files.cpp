/*
 * Picks the codec for a picture file and hands the work to it. Reading goes by the file's first
 * bytes and never by its name: the signature is read through a stream of its own, then the chosen
 * reader gets the path and opens the file again. Writing goes by the format the caller passes,
 * which formatOfName can derive from a name. Refusals come back as false with a text in `reason`,
 * into which the `Failure` values of the BMP and file calls are turned here.
 */
#include "pictures/picture_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/bmp_file.h"
#include "platform/os.h"
#include "platform/replacing_file.h"

namespace quorvel::stack {

PictureFormat formatOfName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char of a non-ASCII name can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".bmp") return PictureFormat::bmp;
  if (ext == ".png") return PictureFormat::png;
  if (ext == ".tif" || ext == ".tiff") return PictureFormat::tiff;
  return PictureFormat::unknown;
}

namespace {

bool isPng(const unsigned char* magic) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return std::memcmp(magic, kPng, 8) == 0;
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool isTiff(const unsigned char* magic) {
  return (magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
         (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43));
}

PictureFormat formatOfMagic(const unsigned char* magic) {
  if (isPng(magic)) return PictureFormat::png;
  if (isTiff(magic)) return PictureFormat::tiff;
  if (magic[0] == 'B' && magic[1] == 'M') return PictureFormat::bmp;
  return PictureFormat::unknown;
}

constexpr const char* kNotAPicture = "not a BMP, PNG or TIFF file";

// The file's first bytes, or false with the reason it cannot be read.
bool readMagic(const std::filesystem::path& path, unsigned char (&magic)[8], std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A failed stream open need not set errno, so zero falls back to ENOENT rather than a text
    // that reports success.
    reason = std::strerror(errno ? errno : ENOENT);
    return false;
  }
  // A short read is no error here: bytes past the file's end keep the caller's values, so callers
  // must zero the array. An empty file then matches no signature and is refused as not a picture.
  in.read(reinterpret_cast<char*>(magic), sizeof magic);
  return true;
}

}  // namespace

PictureFormat formatOfFile(const std::filesystem::path& path) {
  unsigned char magic[8] = {};
  std::string ignored;
  return readMagic(path, magic, ignored) ? formatOfMagic(magic) : PictureFormat::unknown;
}

uint64_t pictureMemoryBudget() {
  const uint64_t bytes = physicalMemoryBytes();
  // Zero stands for an unknown memory size and lifts the limit. Dividing before multiplying keeps
  // the product from overflowing; 16 GiB gives 12 GiB.
  return bytes == 0 ? UINT64_MAX : bytes / 4 * 3;
}

bool fitsInMemory(const PictureHeader& header, uint64_t memoryLimit, std::string& reason) {
  const uint64_t bytes = header.pictureBytes() + header.readerBytes;
  if (bytes <= memoryLimit) return true;
  // Rounded up to whole MiB: 1920 x 1080 in 8-bit RGB with a one-row buffer is 6226560 bytes,
  // shown as 6 MiB.
  reason = "not enough memory for a picture of " + std::to_string(header.width) + " x " +
           std::to_string(header.height) + " (" + std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB)";
  return false;
}

bool readsRowByRow(const std::filesystem::path& path) {
  // The signature, then the header chunk: length, "IHDR", width, height,
  // depth, colour type, compression, filter and at byte 28 the interlace method.
  unsigned char head[29] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // Also covers a file that did not open, where the count is 0.
  if (in.gcount() < 8) return false;
  if (isTiff(head)) return tiffReadsRowByRow(path);
  if (head[0] == 'B' && head[1] == 'M') return isPlainBmp(path);
  // All 29 bytes must have been read, or the zero the array started with would pass for "not
  // interlaced".
  return isPng(head) && in.gcount() == sizeof head && head[28] == 0;
}

bool readPictureHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason) {
  unsigned char magic[8] = {};
  if (!readMagic(path, magic, reason)) return false;
  switch (formatOfMagic(magic)) {
    case PictureFormat::png: return readPngHeader(path, header, reason);
    case PictureFormat::tiff: return readTiffHeader(path, header, reason);
    case PictureFormat::bmp: return readBmpHeader(path, header, reason);
    case PictureFormat::unknown: break;
  }
  reason = kNotAPicture;
  return false;
}

bool readPicture(const std::filesystem::path& path, Picture& out, std::string& reason, uint64_t memoryLimit) {
  unsigned char magic[8] = {};
  if (!readMagic(path, magic, reason)) return false;
  // Allocations that fail inside the readers end as an ordinary refusal; other exceptions pass
  // through to the caller.
  try {
    switch (formatOfMagic(magic)) {
      case PictureFormat::png: return readPng(path, out, reason, memoryLimit);
      case PictureFormat::tiff: return readTiff(path, out, reason, memoryLimit);
      case PictureFormat::bmp: {
        const PlainBmpRead plain = readPlainBmp(path, out, reason, memoryLimit);
        // Both a finished read and a real failure are final; only notPlain goes on to the reader
        // that holds a whole surface.
        if (plain != PlainBmpRead::notPlain) return plain == PlainBmpRead::read;
        PictureHeader header;
        // If the header itself is refused, the code goes on so that readBmpFile supplies the
        // reason. The limit is tested before the surface is allocated.
        if (readBmpHeader(path, header, reason) && !fitsInMemory(header, memoryLimit, reason)) return false;
        Surface s;
        Failure failure;
        if (!readBmpFile(path, s, failure)) {
          reason = englishText(failure);
          return false;
        }
        out = pictureOfSurface(s);
        return true;
      }
      case PictureFormat::unknown: break;
    }
  } catch (const std::bad_alloc&) {
    reason = englishText(failureOf(FailureKind::notEnoughMemory));
    return false;
  }
  reason = kNotAPicture;
  return false;
}

bool writePictureTo(ReplacingFile& file, const Picture& p, PictureFormat format, std::string& reason) {
  switch (format) {
    case PictureFormat::bmp:
      if (p.depth() != 8) {
        reason = "BMP holds 8 bits per channel";
        return false;
      }
      {
        // The enclosing braces end this object's scope, since a switch may not jump past its
        // initialisation to the later cases.
        Failure failure;
        if (writeBmp(file, surfaceOfPicture(p), failure)) return true;
        reason = englishText(failure);
        return false;
      }
    case PictureFormat::png: return writePng(file, p, reason);
    case PictureFormat::tiff: return writeTiff(file, p, reason);
    case PictureFormat::unknown: break;
  }
  reason = "unknown picture format (the name should end in .bmp, .png, .tif or .tiff)";
  return false;
}

bool writePicture(const std::filesystem::path& path, const Picture& p, PictureFormat format, std::string& reason) {
  ReplacingFile file;
  Failure failure;
  // The order matters: commit runs only once every byte has been written without error.
  if (file.open(path, failure) && writePictureTo(file, p, format, reason) && file.commit(failure)) return true;
  // open and commit report through `failure`, while writePictureTo has already filled `reason`,
  // which must not be overwritten.
  if (failure.failed()) reason = englishText(failure);
  return false;
}

}  // namespace quorvel::stack
