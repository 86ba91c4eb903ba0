// PNG and TIFF files whose headers declare more than their bytes can hold
// are refused from the headers: each read runs in a child process that may
// map only 64 MiB more, and what it took is measured. The same makers give
// honest files that load, so a refusal is the check's and not a broken file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pictures/picture_files.h"
#include "support/child_process.h"
#include "support/crafted_pictures.h"
#include "support/temp_folder.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TiffShape;

constexpr int kRefusedAsExpected = 0, kRefusedOtherwise = 1, kLoaded = 2;

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads `path` in a child bounded to 64 MiB more; a refusal counts as
// expected when its reason starts with `reason`.
testing::ChildRun readInChild(const fs::path& path, const std::string& reason, uint64_t memoryLimit) {
  return testing::runInChild(
      [&] {
        Picture p;
        std::string why;
        if (readPicture(path, p, why, memoryLimit)) return kLoaded;
        if (!reason.empty() && why.rfind(reason, 0) == 0) return kRefusedAsExpected;
        std::fprintf(stderr, "refused: %s\n", why.c_str());
        return kRefusedOtherwise;
      },
      64);
}

TEST(PictureHostileFile, DeclaredPicturesBeyondTheFileAreRefusedFromTheHeaders) {
  const std::string png = "the PNG declares", tiff = "the TIFF declares", memory = "not enough memory";
  const Bytes someData(12, 0);
  const auto tiffOf = [](const TiffShape& s, uint64_t stripBytes, const Bytes& pixels, bool big = false) {
    return testing::tiffFile(testing::tiffEntries(s, stripBytes, big), pixels, big);
  };
  // libpng would reserve the chunk's length before reading it.
  Bytes claimingChunk = testing::pngFile(9, 5, 8, 0, false, testing::pngBlackRows(9, 5, 1, false));
  const Bytes claim = {0x3D, 0x01, 0x00, 0x01, 's', 'P', 'L', 'T', 'x', 0, 1};
  claimingChunk.insert(claimingChunk.begin() + 33, claim.begin(), claim.end());
  struct Case {
    const char* what;
    Bytes file;
    std::string refusal;  // empty: loads
    uint64_t memoryLimit = pictureMemoryBudget();
  };
  const Case cases[] = {
      {"interlaced 32767 x 32767 RGB8 PNG of 69 bytes", testing::pngFile(32767, 32767, 8, 2, true, Bytes(2, 0)), png},
      {"interlaced 32767 x 32767 RGB16 PNG", testing::pngFile(32767, 32767, 16, 2, true, Bytes(2, 0)), png},
      {"32767 x 32767 grey PNG", testing::pngFile(32767, 32767, 8, 0, false, Bytes(2, 0)), png},
      {"32767 x 32767 palette PNG of one bit",
       testing::pngFile(32767, 32767, 1, 3, false, Bytes(2, 0), {{"PLTE", Bytes(6, 0)}}), png},
      {"an ancillary chunk that claims a gigabyte", claimingChunk, "the PNG's sPLT chunk claims 1023475713 bytes"},
      {"honest 300 x 200 interlaced RGB16 PNG",
       testing::pngFile(300, 200, 16, 2, true, testing::pngBlackRows(300, 200, 6, true)), ""},
      {"honest 1000 x 1000 RGB8 PNG over a limit of 2 MiB",
       testing::pngFile(1000, 1000, 8, 2, false, testing::pngBlackRows(1000, 1000, 3, false)), memory, 2 << 20},
      {"the same within 8 MiB", testing::pngFile(1000, 1000, 8, 2, false, testing::pngBlackRows(1000, 1000, 3, false)),
       "", 8 << 20},
      {"65535 samples a pixel in a few bytes", tiffOf({1000, 1000, 16, 65535, 1}, 12, someData), tiff},
      {"65535 samples a pixel, separate planes", tiffOf({1000, 1000, 16, 65535, 1, 2}, 12, someData), tiff},
      {"32767 x 32767 RGB16 TIFF, LZW", tiffOf({32767, 32767, 16, 3, 2, 1, 5}, 12, someData), tiff},
      {"32767 x 32767 RGB8 TIFF, deflate", tiffOf({32767, 32767, 8, 3, 2, 1, 8}, 12, someData), tiff},
      {"32767 x 32767 BigTIFF", tiffOf({32767, 32767, 8, 1, 1}, 12, someData, true), tiff},
      {"strip beyond the file's end", tiffOf({64, 64, 8, 1, 1}, 1 << 30, someData), tiff},
      {"honest 64 x 64 grey TIFF with extra samples", tiffOf({64, 64, 8, 5, 1}, 64 * 64 * 5, Bytes(64 * 64 * 5, 7)),
       ""},
      {"honest 64 x 64 grey BigTIFF", tiffOf({64, 64, 8, 1, 1}, 64 * 64, Bytes(64 * 64, 7), true), ""},
      {"honest 1000 x 1000 TIFF over a limit of 2 MiB", tiffOf({1000, 1000, 8, 3, 2}, 3000000, Bytes(3000000, 7)),
       memory, 2 << 20},
      {"the same within 8 MiB", tiffOf({1000, 1000, 8, 3, 2}, 3000000, Bytes(3000000, 7)), "", 8 << 20},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = folder / "crafted";
    write(path, c.file);
    const testing::ChildRun run = readInChild(path, c.refusal, c.memoryLimit);
    EXPECT_EQ(run.exitCode, c.refusal.empty() ? kLoaded : kRefusedAsExpected);
    EXPECT_LT(run.memoryKiB, 64 * 1024);
    // The header alone tells the same, without the memory limit.
    PictureHeader header;
    std::string reason;
    const bool fromFile = c.refusal.empty() || c.refusal == memory;
    EXPECT_EQ(readPictureHeader(path, header, reason), fromFile) << reason;
    if (!fromFile) {
      EXPECT_EQ(reason.rfind(c.refusal, 0), 0u) << reason;
    }
  }
}

}  // namespace
}  // namespace quorvel::stack
