// Picture files for the stack: BMP through the program's own reader and
// writer, PNG through libpng, TIFF through libtiff.
#pragma once

#include <filesystem>
#include <string>

#include "stack/picture.h"

namespace quorvel::stack {

enum class PictureFormat { unknown, bmp, png, tiff };

// The format an output name asks for: .bmp, .png, .tif or .tiff, in any case.
PictureFormat formatOfName(const std::filesystem::path& path);

// Reads a BMP, PNG or TIFF file, told apart by its first bytes: grey or RGB
// at 8 or 16 bits (BMP always 8-bit RGB; PNG of fewer bits and palettes
// expanded to 8; alpha dropped). On failure returns false with a short
// reason and leaves `out` as it was.
bool readPicture(const std::filesystem::path& path, Picture& out, std::string& reason);

// True when reading the file holds no more than its own picture and a
// block of rows: TIFF, PNG that is not interlaced, and uncompressed BMP
// without a colour profile. Other BMPs pass through a whole surface first,
// an interlaced PNG through a whole copy.
bool readsRowByRow(const std::filesystem::path& path);

// Uncompressed BMP straight into planes (bmp_planes.cpp); notPlain leaves
// the file to readBmpFile.
enum class PlainBmpRead { read, failed, notPlain };
PlainBmpRead readPlainBmp(const std::filesystem::path& path, Picture& out, std::string& reason);
bool isPlainBmp(const std::filesystem::path& path);

// Writes `p` in `format` (BMP: 8-bit only, as 24-bit), complete or not at
// all: a failed write keeps the previous file.
bool writePicture(const std::filesystem::path& path, const Picture& p, PictureFormat format, std::string& reason);

// The formats' own halves, for readPicture and writePicture.
bool readPng(const std::filesystem::path& path, Picture& out, std::string& reason);
bool writePng(const std::filesystem::path& path, const Picture& p, std::string& reason);
bool readTiff(const std::filesystem::path& path, Picture& out, std::string& reason);
bool writeTiff(const std::filesystem::path& path, const Picture& p, std::string& reason);

// libtiff's errors go to the last message of the thread that met them:
// installed once, cleared before each call that may fail.
void installTiffHandlers();
extern thread_local std::string tiffMessage;
std::string tiffReason(const char* fallback);

}  // namespace quorvel::stack
