// The BMP reader on small files made here: the bounds it checks, bit fields,
// palettes, run-length data, and files cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/bmp_codec.h"
#include "platform/bmp_file.h"
#include "support/crafted_pictures.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

const std::filesystem::path kData = QUORVEL_TEST_DATA;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

// A file with a 40-byte info header; `extra` (masks, palette) goes between
// the header and the pixel data.
struct FileFields {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint8_t> extra;
  std::vector<uint8_t> pixels;
};

std::vector<uint8_t> bmpFile(const FileFields& fields) {
  const size_t offset = 54 + fields.extra.size();
  std::vector<uint8_t> b(offset + fields.pixels.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  std::copy(fields.extra.begin(), fields.extra.end(), b.begin() + 54);
  std::copy(fields.pixels.begin(), fields.pixels.end(), b.begin() + static_cast<ptrdiff_t>(offset));
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, static_cast<uint32_t>(offset));
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(fields.width));
  put32(b, 22, static_cast<uint32_t>(fields.height));
  put16(b, 26, 1);
  put16(b, 28, fields.bits);
  put32(b, 30, fields.compression);
  put32(b, 46, fields.colorsUsed);
  return b;
}

std::vector<uint8_t> masks(uint32_t red, uint32_t green, uint32_t blue) {
  std::vector<uint8_t> b(12);
  put32(b, 0, red);
  put32(b, 4, green);
  put32(b, 8, blue);
  return b;
}

// Palette entries as blue, green, red, 0.
std::vector<uint8_t> palette(const std::vector<ColorValue>& colors) {
  std::vector<uint8_t> b;
  for (ColorValue c : colors) {
    const Channels ch = splitChannels(c);
    b.insert(b.end(), {uint8_t(ch.blue), uint8_t(ch.green), uint8_t(ch.red), 0});
  }
  return b;
}

struct Decoded {
  bool loaded;
  Surface surface;
  Failure reason;
};

Decoded decode(const std::vector<uint8_t>& bytes) {
  Decoded d{false, Surface::blank(1, 1), {}};
  d.loaded = decodeBmp(bytes.data(), bytes.size(), d.surface, d.reason);
  return d;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BmpReader, RefusesWhatTheHeaderGetsWrong) {
  struct Case {
    const char* name;
    FileFields fields;
    const char* reason;
  };
  const Case cases[] = {
      {"zero width", {0, 1, 24, 0, 0, {}, std::vector<uint8_t>(4)}, "bad image width"},
      {"zero height", {1, 0, 24, 0, 0, {}, std::vector<uint8_t>(4)}, "bad image height"},
      {"width past the scan", {32768, 1, 24, 0, 0, {}, std::vector<uint8_t>(98304)}, "image too large"},
      {"height past the scan", {1, 32768, 8, 0, 0, {}, {}}, "image too large"},
      {"top-down height past the scan", {1, -32768, 8, 0, 0, {}, {}}, "image too large"},
      {"most negative height", {1, INT32_MIN, 8, 0, 0, {}, {}}, "image too large"},
      // The largest allowed size, with no pixels: refused before any memory is reserved.
      {"pixels the file lacks", {32767, 32767, 32, 0, 0, {}, std::vector<uint8_t>(16)}, "truncated pixel data"},
      {"bits per pixel", {1, 1, 7, 0, 0, {}, std::vector<uint8_t>(4)}, "bad bits per pixel (7)"},
      {"RLE8 of 4 bits", {1, 1, 4, 1, 0, {}, {0, 1}}, "bad bits per pixel for its compression"},
      {"bit fields of 24 bits",
       {1, 1, 24, 3, 0, masks(0xFF, 0xFF00, 0xFF0000), std::vector<uint8_t>(4)},
       "bad bits per pixel for its compression"},
      {"mask with a gap", {1, 1, 16, 3, 0, masks(0xF0F, 0xF0, 0), std::vector<uint8_t>(4)}, "bad bit-field masks"},
      {"mask wider than the pixel",
       {1, 1, 16, 3, 0, masks(0x1F0000, 0x3E0, 0x1F), std::vector<uint8_t>(4)},
       "bad bit-field masks"},
      {"more colours than room before the pixels", {1, 1, 8, 0, 3, palette({1, 2}), {0, 0, 0, 0}}, "bad palette size"},
      {"CMYK", {1, 1, 32, 11, 0, {}, std::vector<uint8_t>(4)}, "unsupported compression (11)"},
      {"a code in the top bit",
       {1, 1, 24, 0x80000001u, 0, {}, std::vector<uint8_t>(4)},
       "unsupported compression (2147483649)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(bmpFile(c.fields));
    EXPECT_FALSE(d.loaded);
    EXPECT_EQ(englishText(d.reason), c.reason);
    EXPECT_EQ(d.surface, Surface::blank(1, 1));
  }
}

TEST(BmpReader, RefusesBrokenFileStructure) {
  std::vector<uint8_t> good = bmpFile({2, 1, 24, 0, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0}});
  ASSERT_TRUE(decode(good).loaded);
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* reason;
  };
  const Case cases[] = {
      {"no signature", 0, 'X', "not a BMP file"},
      {"pixels inside the header", 10, 40, "bad pixel data offset"},
      {"pixels past the end", 10, 1000, "truncated pixel data"},
      {"header size", 14, 41, "bad header size"},
      {"header longer than the file", 14, 124, "truncated header"},
      {"two planes", 26, 0x180002, "bad plane count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    if (c.at == 0) {
      bytes[0] = uint8_t(c.value);
    } else {
      put32(bytes, c.at, c.value);
    }
    const Decoded d = decode(bytes);
    EXPECT_FALSE(d.loaded);
    EXPECT_EQ(englishText(d.reason), c.reason);
  }
  for (size_t size : {0, 1, 2, 17}) {
    const Decoded d = decode(std::vector<uint8_t>(good.begin(), good.begin() + size));
    EXPECT_EQ(englishText(d.reason), "not a BMP file") << size;
  }
}

// Run-length data can claim a large picture in a few bytes: the bound on
// the surface is checked before any memory is reserved.
TEST(BmpReader, RefusesASurfaceBeyondTheMemoryBound) {
  const std::vector<uint8_t> bytes = bmpFile({100, 100, 8, 1, 1, {0, 0, 0, 0}, {0, 1}});
  Surface s;
  Failure reason;
  EXPECT_TRUE(bmp::decodeBmpWithin(bytes.data(), bytes.size(), 10000, s, reason)) << englishText(reason);
  EXPECT_FALSE(bmp::decodeBmpWithin(bytes.data(), bytes.size(), 9999, s, reason));
  EXPECT_EQ(englishText(reason), "image too large");
}

// Rows bottom-up and top-down, with padding, in the 24-bit and the 32-bit paths.
TEST(BmpReader, ReadsRowsInEitherOrder) {
  const std::vector<uint8_t> rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  const Surface firstRowAtTop = [] {
    Surface s = Surface::blank(3, 2);
    const ColorValue top[] = {composeColor(3, 2, 1), composeColor(6, 5, 4), composeColor(9, 8, 7)};
    const ColorValue bottom[] = {composeColor(13, 12, 11), composeColor(16, 15, 14), composeColor(19, 18, 17)};
    std::copy(top, top + 3, s.row(0));
    std::copy(bottom, bottom + 3, s.row(1));
    return s;
  }();
  Decoded topDown = decode(bmpFile({3, -2, 24, 0, 0, {}, rows24}));
  ASSERT_TRUE(topDown.loaded) << englishText(topDown.reason);
  EXPECT_EQ(topDown.surface, firstRowAtTop);
  Decoded bottomUp = decode(bmpFile({3, 2, 24, 0, 0, {}, rows24}));
  ASSERT_TRUE(bottomUp.loaded) << englishText(bottomUp.reason);
  EXPECT_EQ(bottomUp.surface.row(0)[2], firstRowAtTop.row(1)[2]);
  EXPECT_EQ(bottomUp.surface.row(1)[0], firstRowAtTop.row(0)[0]);

  // The same pixels as 32-bit words, the fourth byte ignored.
  std::vector<uint8_t> rows32;
  for (size_t i = 0; i < rows24.size(); i += 12) {
    for (size_t p = 0; p < 9; p += 3)
      rows32.insert(rows32.end(), {rows24[i + p], rows24[i + p + 1], rows24[i + p + 2], 0xEE});
  }
  topDown = decode(bmpFile({3, -2, 32, 0, 0, {}, rows32}));
  ASSERT_TRUE(topDown.loaded) << englishText(topDown.reason);
  EXPECT_EQ(topDown.surface, firstRowAtTop);

  // A last row without its padding still has all its pixels.
  std::vector<uint8_t> unpadded = rows24;
  unpadded.resize(unpadded.size() - 3);
  EXPECT_TRUE(decode(bmpFile({3, 2, 24, 0, 0, {}, unpadded})).loaded);
  unpadded.pop_back();
  EXPECT_EQ(englishText(decode(bmpFile({3, 2, 24, 0, 0, {}, unpadded})).reason), "truncated pixel data");
}

// Each field scales to round(v * 255 / max), halves up, whatever its width.
TEST(BmpReader, ScalesBitFieldsOfAnyWidth) {
  struct Case {
    uint16_t bits;
    uint32_t redMask, greenMask, blueMask;
    uint32_t pixel;
    int red, green, blue;
  };
  const Case cases[] = {
      {16, 0x7C00, 0x03E0, 0x001F, 0x7FFF, 255, 255, 255},                // 5-5-5: white is white
      {16, 0x7C00, 0x03E0, 0x001F, 1 << 10 | 16 << 5 | 30, 8, 132, 247},  // 8.2, 131.6, 246.8
      {16, 0xF800, 0x07E0, 0x001F, 0x0821, 8, 4, 8},                      // 8.2, 4.0, 8.2
      {16, 0x0030, 0x000E, 0x0001, 0x3F, 255, 255, 255},                  // 2-3-1
      {16, 0x0030, 0x000E, 0x0001, 0x14, 85, 73, 0},                      // 85, 72.9
      {16, 0x0001, 0x0002, 0x0004, 0x0005, 255, 0, 255},                  // 1-bit fields
      {16, 0xFF00, 0x00FF, 0x0000, 0x80FF, 128, 255, 0},                  // an absent field reads 0
      {32, 0xFFE00000, 0x001FFC00, 0x000003FF, 0x80000000 | 0x400 << 10 | 0x3FF, 128, 128, 255},  // 127.56
      {32, 0xFE000000, 0x01FFFF80, 0x0000007F, 0x02000000 | 0x1 << 7 | 0x40, 2, 0, 129},          // 2.0, 0.0010, 128.5
      {32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0x00332211, 0x11, 0x22, 0x33},  // bytes in another order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.redMask << " " << c.greenMask << " " << c.blueMask << " "
                                      << c.pixel);
    std::vector<uint8_t> pixel(4);
    put32(pixel, 0, c.pixel);
    const Decoded d = decode(bmpFile({1, 1, c.bits, 3, 0, masks(c.redMask, c.greenMask, c.blueMask), pixel}));
    ASSERT_TRUE(d.loaded) << englishText(d.reason);
    EXPECT_EQ(splitChannels(d.surface.row(0)[0]), (Channels{c.red, c.green, c.blue}));
  }
}

TEST(BmpReader, IndicesPastAShortPaletteAreBlack) {
  // 1 bit per pixel, one colour: index 1 has no entry.
  const Decoded d = decode(bmpFile({2, 1, 1, 0, 1, palette({composeColor(10, 20, 30)}), {0x40, 0, 0, 0}}));
  ASSERT_TRUE(d.loaded) << englishText(d.reason);
  EXPECT_EQ(d.surface.row(0)[0], composeColor(10, 20, 30));
  EXPECT_EQ(d.surface.row(0)[1], 0);
}

// A 4 x 3 picture in RLE8 with palette colour i = (i, i, i).
struct RleCase {
  const char* name;
  std::vector<uint8_t> data;
  const char* reason;                     // empty: loads
  std::vector<std::vector<int>> indices;  // rows from the top when it loads
};

TEST(BmpReader, DecodesRunLengthData) {
  std::vector<ColorValue> grey;
  for (int i = 0; i < 8; ++i) grey.push_back(composeColor(i + 1, i + 1, i + 1));
  const RleCase cases[] = {
      {"runs and a literal",
       {4, 1, 0, 0, 0, 4, 2, 3, 4, 5, 0, 0, 2, 6, 2, 7, 0, 1},
       "",
       {{6, 6, 7, 7}, {2, 3, 4, 5}, {1, 1, 1, 1}}},
      // Moved-over pixels and those after early ends take palette colour 0.
      {"early end of line, move, early end",
       {1, 3, 0, 0, 0, 2, 3, 0, 1, 4, 0, 1},
       "",
       {{0, 0, 0, 0}, {0, 0, 0, 4}, {3, 0, 0, 0}}},
      {"no end code after the last row",
       {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0},
       "",
       {{3, 3, 3, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
      {"run past the row", {5, 1, 0, 1}, "broken RLE data", {}},
      {"literal past the row", {3, 1, 0, 3, 1, 2, 3, 0, 0, 1}, "broken RLE data", {}},
      {"move past the row", {2, 1, 0, 2, 3, 0, 0, 1}, "broken RLE data", {}},
      {"move past the top", {0, 2, 0, 4, 0, 1}, "broken RLE data", {}},
      {"rows past the top", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "broken RLE data", {}},
      {"cut in a run", {4, 1, 0}, "truncated RLE data", {}},
      {"cut in a literal", {0, 4, 1, 2}, "truncated RLE data", {}},
      {"cut in a move", {0, 2, 1}, "truncated RLE data", {}},
      {"cut before the last row", {4, 1, 0, 0, 4, 2, 0, 0}, "truncated RLE data", {}},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(bmpFile({4, 3, 8, 1, 8, palette(grey), c.data}));
    if (*c.reason != '\0') {
      EXPECT_FALSE(d.loaded);
      EXPECT_EQ(englishText(d.reason), c.reason);
      EXPECT_EQ(d.surface, Surface::blank(1, 1));
      continue;
    }
    ASSERT_TRUE(d.loaded) << englishText(d.reason);
    ASSERT_EQ(d.surface.height(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(d.surface.row(y)[x], grey[c.indices[y][x]]) << x << "," << y;
    }
  }
}

TEST(BmpReader, DecodesRunLengthNibbles) {
  std::vector<ColorValue> grey;
  for (int i = 0; i < 16; ++i) grey.push_back(composeColor(i + 1, i + 1, i + 1));
  // 6 x 1: a run of 3 taking 1 and 2 in turn, then a literal of 3 in 2 bytes.
  const Decoded d = decode(bmpFile({6, 1, 4, 2, 16, palette(grey), {3, 0x12, 0, 3, 0x34, 0x50, 0, 1}}));
  ASSERT_TRUE(d.loaded) << englishText(d.reason);
  const int expected[] = {1, 2, 1, 3, 4, 5};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(d.surface.row(0)[x], grey[expected[x]]) << x;
  // A literal of 5 takes 3 bytes, padded to 4 before the end code.
  const Decoded padded = decode(bmpFile({5, 1, 4, 2, 16, palette(grey), {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}}));
  ASSERT_TRUE(padded.loaded) << englishText(padded.reason);
  EXPECT_EQ(padded.surface.row(0)[4], grey[5]);
}

// Every file cut short is refused or, when only bytes the picture does not
// need are gone, gives the whole picture: never part of one.
TEST(BmpReader, NeverHalfLoadsAFileCutShort) {
  const char* files[] = {"g/pal1.bmp",    "g/pal4.bmp",       "g/pal4rle.bmp",    "g/pal8rle.bmp",
                         "g/pal8os2.bmp", "g/rgb16-565.bmp",  "g/rgb24.bmp",      "g/rgb32bf.bmp",
                         "g/pal8v5.bmp",  "q/pal8rlecut.bmp", "q/pal4rletrns.bmp"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = fileBytes(kData / "bmpsuite" / name);
    const Decoded whole = decode(bytes);
    ASSERT_TRUE(whole.loaded) << englishText(whole.reason);
    int refused = 0;
    for (size_t size = 0; size < bytes.size(); ++size) {
      const Decoded cut = decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
      if (cut.loaded) {
        ASSERT_EQ(cut.surface, whole.surface) << "cut at " << size;
      } else {
        ASSERT_FALSE(!cut.reason.failed());
        ASSERT_EQ(cut.surface, Surface::blank(1, 1));
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
  }
}

TEST(BmpReader, ReadFileSaysWhyItCannotRead) {
  const testing::TempFolder folder;
  std::filesystem::create_directories(folder / "a folder");
  std::ofstream(folder / "empty.bmp").close();
  ASSERT_EQ(::mkfifo((folder / "pipe.bmp").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.bmp", "No such file or directory"},
      {"a folder", "is a directory"},
      {"empty.bmp", "not a BMP file"},
      {"pipe.bmp", "not an ordinary file"},  // and no wait for a writer
  };
  for (const Case& c : cases) {
    Surface s = Surface::blank(2, 2);
    Failure reason;
    EXPECT_FALSE(readBmpFile(folder / c.name, s, reason)) << c.name;
    EXPECT_EQ(englishText(reason), c.reason) << c.name;
    EXPECT_EQ(s, Surface::blank(2, 2));
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Large uncompressed files are read a block of rows at a time: the pixels,
// and the refusals of files cut short, must be those of the whole-file decoder.
TEST(BmpReader, LargeFilesReadBlockByBlockAsTheyDecode) {
  const testing::TempFolder folder;
  uint32_t state = 99;
  auto noise = [&] { return uint8_t((state = state * 1103515245u + 12345u) >> 24); };
  struct Case {
    const char* name;
    uint16_t bits;
    int32_t width, height;
    std::vector<uint8_t> extra;
  };
  std::vector<ColorValue> colours;
  for (int i = 0; i < 256; ++i) colours.push_back(i * 0x010203 & 0xFFFFFF);
  const Case cases[] = {
      {"24-bit bottom-up", 24, 601, 700, {}},
      {"24-bit top-down", 24, 601, -700, {}},
      {"8-bit palette", 8, 1203, 900, palette(colours)},
      {"16-bit fields", 16, 999, 600, masks(0xF800, 0x07E0, 0x001F)},
      {"32-bit fields", 32, 513, 520, masks(0x00FF0000, 0x0000FF00, 0x000000FF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t stride = (size_t(c.width) * c.bits + 31) / 32 * 4;
    std::vector<uint8_t> pixels(stride * size_t(std::abs(c.height)));
    for (auto& b : pixels) b = noise();
    const uint32_t compression = c.bits == 16 || c.bits == 32 ? 3 : 0;
    std::vector<uint8_t> bytes = bmpFile({c.width, c.height, c.bits, compression, 0, c.extra, pixels});
    ASSERT_GT(bytes.size(), size_t{1} << 20);
    for (size_t cut : {size_t{0}, size_t{1}, stride - 1, stride * 3}) {
      const std::vector<uint8_t> file(bytes.begin(), bytes.end() - static_cast<ptrdiff_t>(cut));
      std::ofstream(folder / "large.bmp", std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      const Decoded whole = decode(file);
      Surface read = Surface::blank(1, 1);
      Failure reason;
      const bool loaded = readBmpFile(folder / "large.bmp", read, reason);
      EXPECT_EQ(loaded, whole.loaded) << "cut " << cut;
      EXPECT_EQ(reason, whole.reason) << "cut " << cut;
      EXPECT_EQ(read, whole.surface) << "cut " << cut;
    }
  }
}

// Large files whose parts lie where a reader of the first bytes does not see
// them: RLE data, pixels after a long gap, a colour profile far beyond the
// pixels. The file reader gives what the whole-file decoder gives.
TEST(BmpReader, LargeFilesWithFarOffPartsReadAsTheyDecode) {
  std::vector<ColorValue> colours;
  for (int i = 0; i < 256; ++i) colours.push_back(i * 0x030201 & 0xFFFFFF);
  // 1000 x 1100 of RLE8, each row four literal runs of 250 indices.
  std::vector<uint8_t> rle;
  for (int row = 0; row < 1100; ++row) {
    for (int run = 0; run < 4; ++run) {
      rle.insert(rle.end(), {0, 250});
      for (int i = 0; i < 250; ++i) rle.push_back(uint8_t(row * 7 + run * 250 + i));
    }
    rle.insert(rle.end(), {0, 0});
  }
  std::vector<uint8_t> gap = palette(colours);
  gap.resize(gap.size() + (size_t{1} << 20));
  std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"RLE8", bmpFile({1000, 1100, 8, 1, 0, palette(colours), rle})},
      {"8-bit pixels after 1 MiB", bmpFile({300, 200, 8, 0, 0, gap, std::vector<uint8_t>(300 * 200, 7)})},
  };
  // The suite's pictures with an embedded profile, moved 1 MiB further on.
  for (const char* name : {"q/rgb24prof.bmp", "q/rgb24prof2.bmp"}) {
    std::vector<uint8_t> bytes = fileBytes(kData / "bmpsuite" / name);
    const uint32_t start = bmp::get32(bytes.data() + 14 + 112);
    bytes.insert(bytes.begin() + 14 + start, size_t{1} << 20, 0);
    put32(bytes, 14 + 112, start + (uint32_t{1} << 20));
    files.emplace_back(name, bytes);
  }
  testing::TempFolder folder;
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    ASSERT_GT(bytes.size(), size_t{1} << 20);
    std::ofstream(folder / "large.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Decoded whole = decode(bytes);
    Surface read = Surface::blank(1, 1);
    Failure reason;
    EXPECT_EQ(readBmpFile(folder / "large.bmp", read, reason), whole.loaded) << englishText(reason);
    EXPECT_EQ(reason, whole.reason);
    EXPECT_EQ(read, whole.surface);
  }
  EXPECT_TRUE(decode(files[2].second).loaded);
  EXPECT_EQ(englishText(decode(files[3].second).reason), "unsupported colour profile");
}

// A long decode of run-length data (a small file can hold a large picture)
// and a large save call `between` between their blocks, and stop where it
// returns false: false with no reason, the surface or the earlier file as
// it was, no temporary file left.
TEST(BmpReader, LongDecodesAndSavesStopWhereTheCallerSays) {
  testing::TempFolder folder;
  const testing::Bytes rle = testing::bmpRle8File(2000, 1500);  // 3 million pixels
  ASSERT_LT(rle.size(), bmp::kStreamFrom);                      // read whole: only the decoding calls
  std::ofstream(folder / "rle.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(rle.data()), static_cast<std::streamsize>(rle.size()));
  const Decoded whole = decode(rle);
  ASSERT_TRUE(whole.loaded);
  EXPECT_EQ(whole.surface.row(0)[16 * 5], composeColor(5, 5, 5));
  Surface picture = Surface::uninitialized(1000, 1000);  // 3 MB of rows, written 1 MiB at a time
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) picture.row(y)[x] = composeColor(x & 255, y & 255, (x + y) & 255);
  for (const int stopAt : {0, 1, 2}) {  // the call that returns false; 0: none
    SCOPED_TRACE(stopAt);
    int calls = 0;
    const auto between = [&] { return ++calls != stopAt; };
    Surface read = Surface::blank(1, 1);
    Failure reason;
    EXPECT_EQ(readBmpFile(folder / "rle.bmp", read, reason, between), stopAt == 0);
    EXPECT_FALSE(reason.failed()) << englishText(reason);
    EXPECT_EQ(read, stopAt == 0 ? whole.surface : Surface::blank(1, 1));
    EXPECT_GE(calls, stopAt == 0 ? 2 : stopAt);
    if (stopAt > 0) {
      EXPECT_EQ(calls, stopAt);
    }

    calls = 0;
    std::ofstream(folder / "c.bmp") << "earlier";
    EXPECT_EQ(writeBmpFile(folder / "c.bmp", picture, reason, between), stopAt == 0);
    EXPECT_FALSE(reason.failed()) << englishText(reason);
    EXPECT_GE(calls, stopAt == 0 ? 2 : stopAt);
    Surface saved;
    if (stopAt == 0) {
      ASSERT_TRUE(readBmpFile(folder / "c.bmp", saved, reason)) << englishText(reason);
      EXPECT_EQ(saved, picture);
    } else {
      EXPECT_EQ(calls, stopAt);
      std::ifstream in(folder / "c.bmp");
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      EXPECT_TRUE(bytes == "earlier") << bytes.size() << " bytes";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);  // rle.bmp and c.bmp
  }
}

}  // namespace
}  // namespace quorvel
