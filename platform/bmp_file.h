// Reading and writing Windows BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel {

// Decodes a whole BMP file held in memory into `out`: OS/2 core and version 2
// headers, Windows headers of 40, 52, 56, 108 and 124 bytes; 1, 2, 4 and 8 bits
// of palette index, 24-bit, and 16- and 32-bit bit fields of any width
// scaled to 8 bits; RLE4 and RLE8; rows either way up. Alpha is ignored. On
// failure returns false with a reason (truncated pixel data, broken RLE
// data, image too large, ...) and leaves `out` as it was; a picture beyond
// 32767 pixels a side or the machine's memory, or RLE data too short to
// cover its picture, is refused before any memory is reserved for it.
bool decodeBmp(const uint8_t* data, size_t size, Surface& out, Failure& reason);

// Reads the file at `path`; same contract as decodeBmp, and the reason also
// covers the file not opening. A file whose headers are refused is refused
// from its first bytes, whatever its size.
bool readBmpFile(const std::filesystem::path& path, Surface& out, Failure& reason);

// Writes `surface` as a 24-bit bottom-up BMP with 4-byte rows. The bytes go
// to a temporary file in the same folder that replaces `path` only once
// complete, so a failed or interrupted write keeps the previous file; the
// reason is the system's (Is a directory, No space left on device). A new
// file gets the mode the umask leaves of 0666, a replaced one keeps its mode,
// and a file at `path` whose mode gives this user no write permission is
// refused (Permission denied), even for the superuser. Temporary files that
// killed saves left beside `path` are removed first.
bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, Failure& reason);

namespace bmp {
// readBmpFile with a bound of its own on the surface's pixel count.
bool readBmpFileWithin(const std::filesystem::path& path, size_t maxPixels, Surface& out, Failure& reason);
}  // namespace bmp

}  // namespace quorvel
