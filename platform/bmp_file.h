// Reading and writing Windows BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "raster/failure.h"
#include "raster/row_files.h"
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
// The same, calling `between` between the blocks a large file is read in
// (about 256 KiB of rows, or 4 MiB of run-length data) and those run-length
// data are decoded in (about a million pixels), so that a window can handle
// its events while a large picture loads; when it returns false the read
// stops and returns false with no reason, leaving `out` as it was.
bool readBmpFile(const std::filesystem::path& path, Surface& out, Failure& reason,
                 const std::function<bool()>& between);

// Writes `surface` as a 24-bit bottom-up BMP with 4-byte rows. The bytes go
// to a temporary file in the same folder that replaces `path` only once
// complete, so a failed or interrupted write keeps the previous file; the
// reason is the system's (Is a directory, No space left on device). A new
// file gets the mode the umask leaves of 0666, a replaced one keeps its mode,
// and a file at `path` whose mode gives this user no write permission is
// refused (Permission denied), even for the superuser. Temporary files that
// killed saves left beside `path` are removed first.
bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, Failure& reason);
// The same, calling `between` between the blocks of rows it writes (about
// 1 MiB), so that a window can handle its events while a large picture is
// saved; when it returns false the save stops and returns false with no
// reason: the temporary file goes and the earlier file stays.
bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, Failure& reason,
                  const std::function<bool()>& between);
// The same bytes into `file`, left for its owner to commit with other files.
class ReplacingFile;
bool writeBmp(ReplacingFile& file, const Surface& surface, Failure& reason);

// The rows of the BMP file at `path`, for a scan that holds only the rows it
// reaches: a large uncompressed file's rows are read by their offset in the
// file as they are asked for (a bottom-up file's top rows from its end); a
// small or compressed file is decoded whole at once. Null, with the reason
// readBmpFile would give, for a file it would refuse.
std::unique_ptr<RowSource> openBmpRows(const std::filesystem::path& path, Failure& reason);

// A width x height picture written to `path` as writeBmpFile writes it (the
// same bytes, the same temporary file and rename), its rows as they come in
// any order. Null, with the reason writeBmpFile would give, when the file
// cannot be begun.
std::unique_ptr<RowSink> createBmpRows(const std::filesystem::path& path, int width, int height, Failure& reason);
// The same bytes into `file`, which its owner opened and commits; the sink's
// own commit is not called then.
std::unique_ptr<RowSink> createBmpRows(ReplacingFile& file, int width, int height, Failure& reason);

namespace bmp {
// readBmpFile with a bound of its own on the surface's pixel count.
bool readBmpFileWithin(const std::filesystem::path& path, size_t maxPixels, Surface& out, Failure& reason,
                       const std::function<bool()>& between = {});

// The largest surface the machine can reasonably hold: the scan's range, and
// no more than a quarter of the physical memory (the file's bytes, the other
// surfaces and the window need the rest).
size_t defaultPixelLimit();

// Files this large are read in parts; on a capture that spares more page
// faults than the decoding itself costs. Their headers lie in the first
// kHeadBytes.
inline constexpr uint64_t kStreamFrom = uint64_t{1} << 20;
inline constexpr size_t kHeadBytes = size_t{64} << 10;
}  // namespace bmp

}  // namespace quorvel
