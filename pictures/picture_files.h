// Picture files for the stack: BMP through the program's own reader and
// writer, PNG through libpng, TIFF through libtiff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "stack/picture.h"

namespace quorvel {
class ReplacingFile;
}

namespace quorvel::stack {

enum class PictureFormat { unknown, bmp, png, tiff };

// The format an output name asks for: .bmp, .png, .tif or .tiff, in any case.
PictureFormat formatOfName(const std::filesystem::path& path);

// The format a file's first bytes show; unknown for a file that cannot be
// opened or holds none of the three.
PictureFormat formatOfFile(const std::filesystem::path& path);

// What a picture file declares, its headers checked against what the file
// can hold: the picture as it is read (channels and depth after expansion),
// and the bytes its reader holds beside it (a row, or a whole copy of an
// interlaced PNG or a compressed BMP).
struct PictureHeader {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth = 8;
  uint64_t readerBytes = 0;
  uint64_t pictureBytes() const {
    return uint64_t(width) * uint64_t(height) * uint64_t(channels) * uint64_t(depth / 8);
  }
};

// The memory one picture and its reader may take, and the stack's pictures
// together: three quarters of the physical memory.
uint64_t pictureMemoryBudget();

// False with the reason when the picture and its reader's buffers would
// take more than `memoryLimit` bytes.
bool fitsInMemory(const PictureHeader& header, uint64_t memoryLimit, std::string& reason);

// Reads and checks the headers only, as readPicture does before it
// allocates: a picture larger than the scan's range, more than the file's
// bytes can hold (at the best ratio its compression allows) or a layout the
// reader does not take is refused, with the reason readPicture would give.
bool readPictureHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason);

// Reads a BMP, PNG or TIFF file, told apart by its first bytes: grey or RGB
// at 8 or 16 bits (BMP always 8-bit RGB; PNG of fewer bits and palettes
// expanded to 8; alpha and transparency dropped). On failure returns false
// with a short reason and leaves `out` as it was. A picture that with its
// reader's buffers would take more than `memoryLimit` bytes is refused
// before anything is allocated.
bool readPicture(const std::filesystem::path& path, Picture& out, std::string& reason,
                 uint64_t memoryLimit = pictureMemoryBudget());

// True when reading the file by rows holds no more than a block of its
// rows: PNG that is not interlaced, uncompressed BMP without a colour
// profile, TIFF but for compressed separate planes or compressed rows stored
// from the bottom. The others are decoded whole first.
bool readsRowByRow(const std::filesystem::path& path);
bool tiffReadsRowByRow(const std::filesystem::path& path);

// Uncompressed BMP straight into planes (bmp_planes.cpp); notPlain leaves
// the file to readBmpFile.
enum class PlainBmpRead { read, failed, notPlain };
PlainBmpRead readPlainBmp(const std::filesystem::path& path, Picture& out, std::string& reason,
                          uint64_t memoryLimit = pictureMemoryBudget());
bool isPlainBmp(const std::filesystem::path& path);
bool readBmpHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason);

// Writes `p` in `format` (BMP: 8-bit only, as 24-bit), complete or not at
// all: a failed write keeps the previous file.
bool writePicture(const std::filesystem::path& path, const Picture& p, PictureFormat format, std::string& reason);
// The same bytes into `file`, which its owner commits (with a run's other files).
bool writePictureTo(ReplacingFile& file, const Picture& p, PictureFormat format, std::string& reason);

// The formats' own halves, for readPicture, readPictureHeader and writePictureTo.
bool readPngHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason);
bool readPng(const std::filesystem::path& path, Picture& out, std::string& reason,
             uint64_t memoryLimit = pictureMemoryBudget());
bool writePng(ReplacingFile& file, const Picture& p, std::string& reason);
bool readTiffHeader(const std::filesystem::path& path, PictureHeader& header, std::string& reason);
bool readTiff(const std::filesystem::path& path, Picture& out, std::string& reason,
              uint64_t memoryLimit = pictureMemoryBudget());
bool writeTiff(ReplacingFile& file, const Picture& p, std::string& reason);

}  // namespace quorvel::stack
