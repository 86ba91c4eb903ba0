// Small or sparse files that declare huge pictures: the reader refuses them
// from their headers, and what reading costs in memory tracks the bytes the
// file holds, not the picture it declares. Each read runs in a child process
// whose memory is measured (and bounded, so a regression fails quickly
// instead of taking gigabytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bmp_file.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::runInChild;

constexpr int kLoaded = 255;  // the child's exit code for a picture that loaded

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A file header and a 40-byte info header, the pixel data right after them.
std::vector<uint8_t> headers(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
  std::vector<uint8_t> b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(width));
  put32(b, 22, static_cast<uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, bits);
  put32(b, 30, compression);
  return b;
}

// Reads `path` in a child; its exit code is the failure's kind, or kLoaded.
testing::ChildRun readInChild(const std::filesystem::path& path) {
  return runInChild(
      [&] {
        Surface s;
        Failure reason;
        constexpr size_t kScanRange = size_t{kMaxSurfaceSide} * kMaxSurfaceSide;
        // The scan's whole range, whatever this machine's memory allows.
        if (bmp::readBmpFileWithin(path, kScanRange, s, reason)) return kLoaded;
        return static_cast<int>(reason.kind);
      },
      1024);
}

std::string kindText(int code) {
  return code == kLoaded ? "loaded" : englishText(failureOf(static_cast<FailureKind>(code)));
}

// RLE data must hold 2 bytes for every 255 pixels of a picture over 1 Mi
// pixels: anything less is refused before the surface is reserved.
TEST(BmpHostileFile, RleTooShortForItsPictureIsRefusedFromTheHeader) {
  // A picture of 2048 x 2048 drawn honestly: eight runs of 255 and one of 8 a row.
  std::vector<uint8_t> honest;
  for (int row = 0; row < 2048; ++row) {
    for (int run = 0; run < 8; ++run) honest.insert(honest.end(), {255, 1});
    honest.insert(honest.end(), {8, 1, 0, 0});
  }
  struct Case {
    const char* what;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint8_t> data;
    int expected;
  };
  const Case cases[] = {
      {"RLE8 bomb: 32767 x 32767, end of bitmap only", 32767, 32767, 8, 1, {0, 1}, int(FailureKind::rleTooShort)},
      {"RLE4 bomb", 32767, 32767, 4, 2, {0, 1}, int(FailureKind::rleTooShort)},
      {"8 KiB of ends of line under 32767 x 32767", 32767, 32767, 8, 1, std::vector<uint8_t>(8192, 0),
       int(FailureKind::rleTooShort)},
      {"1024 x 1024, the largest picture free of the bound", 1024, 1024, 8, 1, {0, 1}, kLoaded},
      {"1025 x 1024, end of bitmap only", 1025, 1024, 8, 1, {0, 1}, int(FailureKind::rleTooShort)},
      {"2048 x 2048 covered by runs", 2048, 2048, 8, 1, honest, kLoaded},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = headers(c.width, c.height, c.bits, c.compression);
    file.insert(file.end(), c.data.begin(), c.data.end());
    put32(file, 2, static_cast<uint32_t>(file.size()));
    std::ofstream(folder / "a.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const testing::ChildRun run = readInChild(folder / "a.bmp");
    EXPECT_EQ(run.exitCode, c.expected) << kindText(run.exitCode);
    // The honest 2048 x 2048 picture takes its 16 MiB surface; a refusal, next to nothing.
    EXPECT_LT(run.memoryKiB, c.expected == kLoaded ? 40 * 1024 : 8 * 1024);
  }
}

// Headers refused at once however large the file: a sparse 4 GiB file is
// judged from its first bytes and never read whole.
TEST(BmpHostileFile, RefusedHeaderOfASparseGiantIsReadNoFurther) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    FailureKind expected;
  };
  std::vector<uint8_t> notBmp = headers(100, 100, 24, 0);
  notBmp[0] = 'X';
  const Case cases[] = {
      {"not a BMP file", notBmp, FailureKind::notBmp},
      {"wider than the scan", headers(40000, 100, 24, 0), FailureKind::imageTooLarge},
      {"7 bits per pixel", headers(100, 100, 7, 0), FailureKind::badDepth},
      {"JPEG data", headers(100, 100, 8, 4), FailureKind::jpegCompression},
      {"RLE8 of 32767 x 32767 in 1 MiB", headers(32767, 32767, 8, 1), FailureKind::rleTooShort},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t size = c.expected == FailureKind::rleTooShort ? uint64_t{1} << 20 : uint64_t{4} << 30;
    {
      std::ofstream out(folder / "a.bmp", std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.head.data()), static_cast<std::streamsize>(c.head.size()));
    }
    std::filesystem::resize_file(folder / "a.bmp", size);  // the rest is a hole
    const testing::ChildRun run = readInChild(folder / "a.bmp");
    EXPECT_EQ(run.exitCode, int(c.expected)) << kindText(run.exitCode);
    EXPECT_LT(run.memoryKiB, 8 * 1024);
  }
}

}  // namespace
}  // namespace quorvel
