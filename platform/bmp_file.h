// Reading and writing Windows BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "raster/surface.h"

namespace quorvel {

// Decodes a whole BMP file held in memory into `out`. On failure returns
// false with a short reason ("truncated pixel data", ...) and leaves `out` as it was.
bool decodeBmp(const uint8_t* data, size_t size, Surface& out, std::string& reason);

// Reads the file at `path`; same contract as decodeBmp, and the reason also
// covers the file not opening.
bool readBmpFile(const std::filesystem::path& path, Surface& out, std::string& reason);

// Writes `surface` as a 24-bit bottom-up BMP. The bytes go to a temporary file
// in the same folder that replaces `path` only once complete, so a failed
// write keeps the previous file.
bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, std::string& reason);

}  // namespace quorvel
