// Stills read and written by bands of rows give the pictures that reading
// and writing them whole gives, in every layout the readers take by rows
// and in those they decode whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "pictures/still_rows.h"
#include "platform/replacing_file.h"
#include "support/stack_pictures.h"
#include "support/temp_folder.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;
using test_pictures::randomPicture;
using test_pictures::samplesOf;

// `p` as a TIFF in a layout of libtiff's own making.
struct TiffWay {
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  // Written as a tag only. The lines are stored in the order of the picture's rows, so with any
  // value but TOPLEFT the file shows `p` turned or mirrored.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // Shorter than most test pictures, so bands cross strip borders: 41 rows make five strips of 7
  // and one of 6, and the band of rows 4 to 7 needs the first two strips.
  uint32_t rowsPerStrip = 7;
  bool bigEndian = false;
  bool alpha = false;  // one more sample a pixel, dropped on reading
};
bool writeTiffWay(const fs::path& path, const Picture& p, const TiffWay& way) {
  // In libtiff's modes "b" and "l" after the "w" set the byte order of the file, big or little
  // endian; without them it would be the machine's own.
  TIFF* t = TIFFOpen(path.c_str(), way.bigEndian ? "wb" : "wl");
  if (!t) return false;
  const int samples = p.channels() + (way.alpha ? 1 : 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.depth()));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.channels() == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, way.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, way.compression);
  TIFFSetField(t, TIFFTAG_ORIENTATION, way.orientation);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, way.rowsPerStrip);
  if (way.alpha) {
    // Declares the sample beyond the colour channels as alpha; the photometric tag alone accounts
    // for one or three samples.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const size_t bytes = p.depth() / 8;
  // Sized for a line with all samples together. With separate planes only the first width * bytes
  // are filled and written, for 29 pixels of 16 bits 58 of the 174 bytes.
  std::vector<uint8_t> line(static_cast<size_t>(p.width()) * samples * bytes);
  bool ok = true;
  // Separate planes are written one after the other, each from top to bottom, because libtiff can
  // only append lines to a compressed strip, not go back and forth between strips.
  const int planes = way.planar == PLANARCONFIG_SEPARATE ? samples : 1;
  for (int plane = 0; plane < planes && ok; ++plane) {
    for (int y = 0; y < p.height() && ok; ++y) {
      for (int x = 0; x < p.width(); ++x) {
        for (int c = 0; c < (planes == 1 ? samples : 1); ++c) {
          const int channel = planes == 1 ? c : plane;
          // A channel the picture does not have is the alpha, 77 in every pixel.
          const int v = channel < p.channels() ? p.plane(channel).sample(x, y) : 77;
          // With grey and alpha together in 16 bits, the alpha of pixel 3 is at (3 * 2 + 1) * 2 =
          // 14; in a plane of its own it would be at 3 * 2 = 6.
          const size_t at = (static_cast<size_t>(x) * (planes == 1 ? samples : 1) + c) * bytes;
          if (bytes == 1) {
            line[at] = static_cast<uint8_t>(v);
          } else {
            // Stored in the machine's byte order; libtiff swaps the bytes itself when the file's
            // order differs.
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(&line[at], &w, 2);
          }
        }
      }
      ok = TIFFWriteScanline(t, line.data(), uint32_t(y), uint16_t(plane)) >= 0;
    }
  }
  TIFFClose(t);
  return ok;
}

// The picture the reader gives by bands of `rows`, the bands from the last
// up where it takes rows in any order.
Picture readByBands(StillReader& reader, int rows) {
  const StillShape& s = reader.shape();
  Picture p = Picture::allocate(s.width, s.height, s.channels, s.depth);
  // Rounded up so that a shorter last band counts: 41 rows by 4 give 11 bands, the last of one
  // row.
  const int bands = (s.height + rows - 1) / rows;
  for (int k = 0; k < bands; ++k) {
    const int b = reader.inOrder() ? k : bands - 1 - k;
    const int first = b * rows, end = std::min(s.height, first + rows);
    // Each band into planes of its own, then into the picture.
    Picture band = Picture::allocate(s.width, end - first, s.channels, s.depth);
    RowPlanes to = planesOf(band);
    // Tells the reader which picture row the planes start with, so that picture row y lands in
    // band row y - first. Without it, bands below the first would not match their small planes.
    to.first = first;
    std::string reason;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns a
    // picture.
    EXPECT_TRUE(reader.readRows(first, end, to, reason)) << reason;
    for (int c = 0; c < s.channels; ++c) {
      for (int y = first; y < end; ++y) {
        if (s.depth == 8) {
          std::copy_n(band.row8(c, y - first), s.width, p.row8(c, y));
        } else {
          std::copy_n(band.row16(c, y - first), s.width, p.row16(c, y));
        }
      }
    }
  }
  return p;
}

TEST(StillRows, BandsReadAsTheWholePictureInEveryLayout) {
  testing::TempFolder folder;
  struct Case {
    std::string name;
    int width, height, channels, depth;
    TiffWay tiff;  // for .tif names
    // What the reader must report. Uncompressed rows can be taken in any order, PNG and compressed
    // TIFF rows only downwards, and pictures decoded whole in any order again. Compressed separate
    // planes go by rows with one colour channel, but are decoded whole with three.
    bool inOrder;
  };
  const Case cases[] = {
      // Large enough to be read by the rows' offsets.
      {"plain.bmp", 700, 520, 3, 8, {}, false},
      {"small.bmp", 40, 30, 3, 8, {}, false},
      {"rgb.png", 61, 37, 3, 8, {}, true},
      {"grey16.png", 45, 33, 1, 16, {}, true},
      {"contig.tif", 53, 41, 3, 8, {}, false},
      {"planes-be.tif", 29, 23, 3, 16, {COMPRESSION_NONE, PLANARCONFIG_SEPARATE, ORIENTATION_TOPLEFT, 5, true}, false},
      {"grey-alpha.tif", 31, 19, 1, 16, {.rowsPerStrip = 4, .bigEndian = true, .alpha = true}, false},
      {"grey-alpha-planes.tif", 31, 19, 1, 8, {.planar = PLANARCONFIG_SEPARATE, .alpha = true}, false},
      {"lzw-grey-alpha-planes.tif",
       31,
       19,
       1,
       8,
       {.compression = COMPRESSION_LZW,
        .planar = PLANARCONFIG_SEPARATE,
        .orientation = ORIENTATION_TOPRIGHT,
        .alpha = true},
       true},
      {"turned.tif", 33, 21, 3, 8, {.orientation = ORIENTATION_BOTRIGHT, .rowsPerStrip = 6}, false},
      {"deflate.tif", 47, 35, 3, 16, {.compression = COMPRESSION_ADOBE_DEFLATE}, true},
      {"deflate-mirrored.tif",
       27,
       17,
       1,
       8,
       {.compression = COMPRESSION_LZW, .orientation = ORIENTATION_TOPRIGHT},
       true},
      // Decoded whole.
      {"deflate-planes.tif",
       25,
       19,
       3,
       8,
       {.compression = COMPRESSION_ADOBE_DEFLATE, .planar = PLANARCONFIG_SEPARATE},
       false},
      {"deflate-bottom.tif", 25, 19, 3, 8, {.compression = COMPRESSION_LZW, .orientation = ORIENTATION_BOTLEFT}, false},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / c.name;
    const Picture written = randomPicture(c.width, c.height, c.channels, c.depth, seed++);
    std::string reason;
    if (path.extension() == ".tif") {
      ASSERT_TRUE(writeTiffWay(path, written, c.tiff));
    } else {
      ASSERT_TRUE(writePicture(path, written, formatOfName(path), reason)) << reason;
    }
    Picture whole;
    // The reference is the file read whole, not `written`, which differs from it wherever the
    // orientation turns the picture.
    ASSERT_TRUE(readPicture(path, whole, reason)) << reason;
    // Single rows, bands that do not fit the strips, and bands higher than most of the pictures.
    // The 520 rows of plain.bmp still make nine bands of 64, the last of 8 rows.
    for (const int rows : {1, 4, 64}) {
      SCOPED_TRACE(rows);
      // A new reader for each band height, as one that reads in order cannot start again at the
      // top.
      const std::unique_ptr<StillReader> reader = openStill(path, reason);
      ASSERT_NE(reader, nullptr) << reason;
      EXPECT_EQ(reader->inOrder(), c.inOrder);
      EXPECT_EQ(samplesOf(readByBands(*reader, rows)), samplesOf(whole));
    }
  }
}

TEST(StillRows, InOrderReadersRefuseRowsAlreadyPassed) {
  testing::TempFolder folder;
  std::string reason;
  ASSERT_TRUE(writePicture(folder / "a.png", randomPicture(8, 8, 3, 8, 3), PictureFormat::png, reason)) << reason;
  const std::unique_ptr<StillReader> reader = openStill(folder / "a.png", reason);
  ASSERT_NE(reader, nullptr) << reason;
  Picture band = Picture::allocate(8, 8, 3, 8);
  RowPlanes to = planesOf(band);
  // Passing over rows 0 to 3 is allowed; only going back to them is refused.
  ASSERT_TRUE(reader->readRows(4, 8, to, reason)) << reason;
  EXPECT_FALSE(reader->readRows(0, 4, to, reason));
}

TEST(StillRows, BandsWrittenAreTheFileWrittenWhole) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    int channels, depth;
  };
  const Case cases[] = {
      {"rgb.bmp", 3, 8}, {"grey.bmp", 1, 8}, {"rgb.png", 3, 16}, {"grey.tif", 1, 8}, {"rgb.tif", 3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = randomPicture(37, 23, c.channels, c.depth, 9);
    std::string reason;
    const fs::path whole = folder / (std::string("whole-") + c.name), banded = folder / c.name;
    ASSERT_TRUE(writePicture(whole, p, formatOfName(whole), reason)) << reason;
    ReplacingFile file;
    Failure failure;
    ASSERT_TRUE(file.open(banded, failure)) << englishText(failure);
    // Declared after `file`, so that when an ASSERT leaves the test early the writer is destroyed
    // before the file it writes to.
    std::unique_ptr<StillWriter> w = createStill(file, formatOfName(banded), {37, 23, c.channels, c.depth}, reason);
    ASSERT_NE(w, nullptr) << reason;
    const RowPlanes all = planesOf(p);
    // Five bands, the last of rows 20 to 22 only. The planes are those of the whole picture, so
    // each call picks its rows by their picture numbers.
    for (int first = 0; first < 23; first += 5) {
      ASSERT_TRUE(w->writeRows(first, std::min(23, first + 5), all, reason)) << reason;
    }
    ASSERT_TRUE(w->finish(reason)) << reason;
    // The writer is finished and gone before the commit puts the file under its name.
    w.reset();
    EXPECT_FALSE(fs::exists(banded));  // not before the commit
    ASSERT_TRUE(file.commit(failure)) << englishText(failure);
    std::ifstream a(whole, std::ios::binary), b(banded, std::ios::binary);
    const std::string bytesA{std::istreambuf_iterator<char>(a), {}}, bytesB{std::istreambuf_iterator<char>(b), {}};
    // Compares bytes, not samples: the bands must not show in the layout or the compression
    // either.
    EXPECT_EQ(bytesA, bytesB);
  }
}

}  // namespace
}  // namespace quorvel::stack
