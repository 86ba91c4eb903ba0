// The stack's picture files: PNG and TIFF written and read back at 8 and 16
// bits, grey and RGB; other writers' PNG and TIFF layouts; refusals; and a
// failed save keeps the previous file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <png.h>
#include <tiffio.h>

#include "pictures/picture_files.h"
#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "support/crafted_pictures.h"
#include "support/file_size_limit.h"
#include "support/stack_pictures.h"
#include "support/temp_folder.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;
// Base folder of the conformance suite: the tests below add bmpsuite/g, bmpsuite/b and
// bmpsuite/html to it, so those three subfolders must exist under it.
const fs::path kData = QUORVEL_TEST_DATA;
using test_pictures::randomPicture;
using test_pictures::samplesOf;

// The shape is asserted before the samples, so a size or depth mismatch is reported as such and
// not as two long unequal lists. An ASSERT in a helper returns from the helper alone: the calling
// test goes on, marked as failed.
void expectSame(const Picture& a, const Picture& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  ASSERT_EQ(a.channels(), b.channels());
  ASSERT_EQ(a.depth(), b.depth());
  EXPECT_EQ(samplesOf(a), samplesOf(b));
}

// A TIFF in a layout of another writer's choosing, opened for writing with
// its header fields set; the caller writes the rows and closes it. Null where
// the file cannot be made.
struct TiffLayout {
  // Callers fill this by position, so the order of the fields matters: {2, 1, 8, 4,
  // PHOTOMETRIC_RGB} is 2 x 1 pixels of four 8-bit samples, with planar left at its default.
  uint32_t width;
  uint32_t height;
  uint16_t bits;
  uint16_t samples;
  uint16_t photometric;
  // Contiguous means the samples of a pixel lie side by side in one row. With
  // PLANARCONFIG_SEPARATE each sample has rows of its own, and the caller picks the plane with the
  // last argument of TIFFWriteScanline.
  uint16_t planar = PLANARCONFIG_CONTIG;
};
TIFF* startTiff(const fs::path& path, const TiffLayout& layout) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return nullptr;
  // libtiff fixes the layout when the first row is written, so these fields have to be set before
  // that. A caller can still add tags such as TIFFTAG_EXTRASAMPLES between this function and its
  // first row.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.planar);
  return t;
}

// Reads the file to its end in binary, so no byte is translated; the default-made iterator marks
// the end of the stream. A file that cannot be opened gives an empty string, which the comparison
// with "previous" in the failed-save test would catch.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StackFiles, PngAndTiffRoundTripsAtEightAndSixteenBitsGreyAndRgb) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    int channels, depth;
  };
  // The names matter as well as the shapes: formatOfName picks the format from them, so .tif,
  // .tiff and the upper-case .TIF must all come out as TIFF.
  const Case cases[] = {{"rgb8.png", 3, 8}, {"rgb16.png", 3, 16},  {"grey8.png", 1, 8}, {"grey16.png", 1, 16},
                        {"rgb8.tif", 3, 8}, {"rgb16.tiff", 3, 16}, {"grey8.TIF", 1, 8}, {"grey16.tif", 1, 16}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Width and height differ and are odd, so swapped sides or a wrong row length would show. The
    // seed runs from 1 to 8, giving each case its own samples.
    const Picture p = randomPicture(37, 23, c.channels, c.depth, seed++);
    std::string reason;
    ASSERT_TRUE(writePicture(folder / c.name, p, formatOfName(c.name), reason)) << reason;
    Picture back;
    ASSERT_TRUE(readPicture(folder / c.name, back, reason)) << reason;
    expectSame(back, p);
  }
  // BMP holds 8-bit RGB; grey is written as R = G = B.
  const Picture grey = randomPicture(5, 3, 1, 8, 9);
  std::string reason;
  ASSERT_TRUE(writePicture(folder / "grey.bmp", grey, PictureFormat::bmp, reason)) << reason;
  Picture back;
  ASSERT_TRUE(readPicture(folder / "grey.bmp", back, reason)) << reason;
  ASSERT_EQ(back.channels(), 3);
  // The single grey plane is compared with each of the three planes read back, which proves R = G
  // = B and the values at once.
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(back.plane(c).sample(x, y), grey.plane(0).sample(x, y));
    }
  }
  // A 16-bit picture is refused and not reduced to 8 bits. The check on the file's existence below
  // makes sure that the refusal leaves no empty or partial file behind.
  EXPECT_FALSE(writePicture(folder / "deep.bmp", randomPicture(2, 2, 3, 16, 1), PictureFormat::bmp, reason));
  EXPECT_EQ(reason, "BMP holds 8 bits per channel");
  EXPECT_FALSE(fs::exists(folder / "deep.bmp"));
}

// The conformance suite's reference PNGs (palettes of 1, 4 and 8 bits, grey,
// true colour) read as the pixels of the BMPs they show.
TEST(StackFiles, OtherWritersPngsReadAsTheirBmps) {
  // Each name stands for a pair: html/<name>.png and g/<name>.bmp have to show the same pixels.
  for (const char* name : {"pal1", "pal4", "pal8", "pal8gs", "rgb24", "pal8w124"}) {
    SCOPED_TRACE(name);
    Picture png, bmp;
    std::string reason;
    ASSERT_TRUE(readPicture(kData / "bmpsuite/html" / (std::string(name) + ".png"), png, reason)) << reason;
    ASSERT_TRUE(readPicture(kData / "bmpsuite/g" / (std::string(name) + ".bmp"), bmp, reason)) << reason;
    // Holds for pal1 and pal4 too: their 1-bit and 4-bit indices are looked up in the palette, and
    // the picture gets the 8-bit colours, not the indices.
    ASSERT_EQ(png.depth(), 8);
    ASSERT_EQ(png.width(), bmp.width());
    ASSERT_EQ(png.height(), bmp.height());
    for (int c = 0; c < 3; ++c) {
      const PlaneView a = png.plane(c), b = bmp.plane(c);
      for (int y = 0; y < a.height; ++y) {
        // ASSERT stops the test at the first differing pixel, so a badly read file gives one
        // message with its position and not one per pixel.
        for (int x = 0; x < a.width; ++x)
          ASSERT_EQ(a.sample(x, y), b.sample(x, y)) << x << "," << y << " channel " << c;
      }
    }
  }
}

// Uncompressed BMPs go straight into planes, the others through readBmpFile:
// either way every file of the conformance suite and every sample reads as
// the program's reader reads it, or is refused with its reason.
TEST(StackFiles, BmpReadsAsTheProgramsReader) {
  std::vector<fs::path> files;
  for (const char* folder : {"bmpsuite/g", "bmpsuite/b"}) {
    for (const auto& entry : fs::directory_iterator(kData / folder)) files.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(QUORVEL_SAMPLES)) {
    // The samples folder may hold other kinds of file, so it is filtered; the comparison is
    // case-sensitive. The two suite folders above are taken whole.
    if (entry.path().extension() == ".bmp") files.push_back(entry.path());
  }
  // Guards against a pass that proves nothing: with few or no files found, the loop below would
  // have hardly anything to compare.
  ASSERT_GT(files.size(), 40u);
  int plain = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    Surface expected;
    Failure failure;
    // The program's reader sets the standard for both outcomes: its verdict must match that of
    // readPicture, and then either its pixels or its failure text must match too.
    const bool readable = readBmpFile(file, expected, failure);
    Picture p;
    std::string reason;
    ASSERT_EQ(readPicture(file, p, reason), readable) << reason;
    // The bool adds 0 or 1. It is counted before the branch for unreadable files, so a file that
    // is refused can count as plain as well.
    plain += isPlainBmp(file);
    if (!readable) {
      EXPECT_EQ(reason, englishText(failure));
      continue;
    }
    EXPECT_EQ(surfaceOfPicture(p), expected);
  }
  // The comparisons above would still pass if no file took the plain path, since both paths must
  // give the same pixels. This count is what notices that.
  EXPECT_GT(plain, 20);  // most of them take the plain path
}

// An interlaced 16-bit PNG: the seven passes fill the picture in turn.
void writeInterlacedPng(const fs::path& path, const Picture& p) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // The header must be set before png_write_info writes it. Depth and colour type are fixed here,
  // so the helper suits only pictures of 16 bits and three channels.
  png_set_IHDR(png, info, p.width(), p.height(), 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, while the rows hold the words of a little-endian
  // machine. The swap is set after the header is written and before the first row, so that it
  // applies to the pixels.
  png_set_swap(png);
  // The whole picture is held at once because interlacing goes over the rows several times. The
  // outer vector gets its full size here and never grows, so the row pointers collected below stay
  // valid until png_write_image has used them.
  std::vector<std::vector<uint16_t>> rows(static_cast<size_t>(p.height()), std::vector<uint16_t>(p.width() * 3u));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < p.height(); ++y) {
    p.getRow(y, rows[static_cast<size_t>(y)].data());
    pointers.push_back(reinterpret_cast<png_bytep>(rows[static_cast<size_t>(y)].data()));
  }
  // png_write_image turns on the interlace handling itself and repeats the rows for the seven
  // passes, so no loop over passes is needed here.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST(StackFiles, InterlacedPngReadsWhole) {
  testing::TempFolder folder;
  // Neither side is a multiple of 8, so the passes end in incomplete blocks at the right and
  // bottom edges. The first pass, for example, takes columns 0, 8 and 16 of rows 0 and 8: 3 x 2
  // pixels.
  const Picture p = randomPicture(19, 13, 3, 16, 4);
  writeInterlacedPng(folder / "adam7.png", p);
  Picture back;
  std::string reason;
  ASSERT_TRUE(readPicture(folder / "adam7.png", back, reason)) << reason;
  expectSame(back, p);
}

TEST(StackFiles, AlphaIsDroppedFromPngAndTiff) {
  testing::TempFolder folder;
  // PNG: RGBA and grey + alpha through libpng's own simple writer.
  const uint8_t rgba[] = {10, 20, 30, 0, 40, 50, 60, 255};
  // The alpha values include 0 and 128, so that a reader which blended or multiplied by alpha
  // would change the colours. The cases below expect them untouched: 10, 20, 30 under alpha 0
  // stays 10, 20, 30.
  const uint8_t greyAlpha[] = {70, 0, 80, 128};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng that the rows are packed without gaps; the other 0 leaves the
  // conversion to 8 bits off, and no colour map is passed.
  ASSERT_TRUE(png_image_write_to_file(&image, (folder / "rgba.png").c_str(), 0, rgba, 0, nullptr));
  // The structure carries state from the first write, so it is cleared and filled afresh before it
  // serves the second.
  image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_GA;
  ASSERT_TRUE(png_image_write_to_file(&image, (folder / "ga.png").c_str(), 0, greyAlpha, 0, nullptr));
  // TIFF: RGBA in one layout, RGB in planes of their own, 16 bits.
  {
    TIFF* t = startTiff(folder / "rgba.tif", {2, 1, 8, 4, PHOTOMETRIC_RGB});
    ASSERT_NE(t, nullptr);
    // PHOTOMETRIC_RGB accounts for three of the four samples; this tag declares the fourth to be
    // alpha that the colours have not been multiplied by.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    uint8_t row[8];
    // TIFFWriteScanline takes a writable buffer and may change it, so it gets a copy of the
    // constant samples.
    std::copy(rgba, rgba + 8, row);
    ASSERT_EQ(TIFFWriteScanline(t, row, 0, 0), 1);
    TIFFClose(t);
  }
  {
    TIFF* t = startTiff(folder / "planes.tif", {2, 1, 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE});
    ASSERT_NE(t, nullptr);
    // Plane c holds 1000 + c and 60000 + c, so the two pixels read back as 1000, 1001, 1002 and
    // 60000, 60001, 60002. Mixed-up planes would show, and so would 60000 read as a signed 16-bit
    // value.
    for (uint16_t c = 0; c < 3; ++c) {
      uint16_t row[2] = {static_cast<uint16_t>(1000 + c), static_cast<uint16_t>(60000 + c)};
      ASSERT_EQ(TIFFWriteScanline(t, row, 0, c), 1);
    }
    TIFFClose(t);
  }
  {
    // Grey and its alpha in planes of their own: the grey plane is read alone.
    TIFF* t = startTiff(folder / "grey-planes.tif", {4, 1, 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE});
    ASSERT_NE(t, nullptr);
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    uint8_t grey[4] = {11, 12, 13, 14}, alpha[4] = {255, 0, 255, 0};
    ASSERT_EQ(TIFFWriteScanline(t, grey, 0, 0), 1);
    ASSERT_EQ(TIFFWriteScanline(t, alpha, 0, 1), 1);
    TIFFClose(t);
  }
  struct Case {
    const char* name;
    int channels, depth;
    std::vector<int> samples;
  };
  const Case cases[] = {
      {"rgba.png", 3, 8, {10, 20, 30, 40, 50, 60}},
      {"grey-planes.tif", 1, 8, {11, 12, 13, 14}},
      {"ga.png", 1, 8, {70, 80}},
      {"rgba.tif", 3, 8, {10, 20, 30, 40, 50, 60}},
      {"planes.tif", 3, 16, {1000, 1001, 1002, 60000, 60001, 60002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p;
    std::string reason;
    ASSERT_TRUE(readPicture(folder / c.name, p, reason)) << reason;
    EXPECT_EQ(p.channels(), c.channels);
    EXPECT_EQ(p.depth(), c.depth);
    EXPECT_EQ(samplesOf(p), c.samples);
  }
}

// Layouts other writers use: a palette with transparency (dropped like
// alpha), an animated PNG (its still is read when it is the first frame),
// BigTIFF, and TIFF orientations that flip rows or columns.
TEST(StackFiles, TransparentPalettesAnimationsBigTiffAndOrientations) {
  namespace q = testing;
  testing::TempFolder folder;
  // 3 x 2: palette entries 0, 1, 2 / 2, 1, 0, the first half transparent.
  const q::Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  // Each row starts with its PNG filter byte, 0 for no filter, followed by three pixels: 0, then 0
  // 1 2, and 0, then 2 1 0. greyRows is built the same way.
  const q::Bytes paletteRows = {0, 0, 1, 2, 0, 2, 1, 0};
  const std::vector<int> paletteRgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 70, 80, 90, 40, 50, 60, 10, 20, 30};
  const q::Bytes greyRows = {0, 1, 2, 3, 0, 4, 5, 6};
  // In an animated PNG, an fcTL chunk ahead of the picture data makes the still the first frame.
  // animated.png has one and is read; hidden.png has only acTL and is refused.
  const q::Bytes actl = {0, 0, 0, 2, 0, 0, 0, 0}, fctl(26, 0);
  // A TIFF of 3 x 2 RGB pixels 1..6 (each sample v, v + 10, v + 20), in `orientation`.
  const auto orientedTiff = [](uint16_t orientation, bool big) {
    q::Bytes pixels;
    for (uint8_t v = 1; v <= 6; ++v) pixels.insert(pixels.end(), {v, uint8_t(v + 10), uint8_t(v + 20)});
    // The stored pixels are the same for every orientation, rows 1 2 3 and 4 5 6; only the tag
    // differs. Orientation 2 mirrors the columns to 3 2 1 / 6 5 4, 4 flips the rows to 4 5 6 / 1 2
    // 3, and 3 does both.
    return q::tiffFile(q::tiffEntries({3, 2, 8, 3, 2, 1, 1, orientation}, pixels.size(), big), pixels, big);
  };
  // The pixels as shown, for each way of holding them.
  const auto rgbOf = [](std::vector<int> order) {
    std::vector<int> samples;
    for (int v : order) samples.insert(samples.end(), {v, v + 10, v + 20});
    return samples;
  };
  struct Case {
    const char* name;
    q::Bytes file;
    int channels;
    std::vector<int> samples;  // empty: refused with `reason`
    const char* reason = nullptr;
  };
  // Transparency must not alter a colour: palette-trns.png gives alpha 0 to its three palette
  // entries, and grey-trns.png marks the value 5 as transparent, yet 5 is still expected among the
  // samples.
  const Case cases[] = {
      {"palette-trns.png", q::pngFile(3, 2, 8, 3, false, paletteRows, {{"PLTE", palette}, {"tRNS", {0, 0, 0}}}), 3,
       paletteRgb},
      {"grey-trns.png", q::pngFile(3, 2, 8, 0, false, greyRows, {{"tRNS", {0, 5}}}), 1, {1, 2, 3, 4, 5, 6}},
      {"animated.png",
       q::pngFile(3, 2, 8, 0, false, greyRows, {{"acTL", actl}, {"fcTL", fctl}}),
       1,
       {1, 2, 3, 4, 5, 6}},
      {"hidden.png",
       q::pngFile(3, 2, 8, 0, false, greyRows, {{"acTL", actl}}),
       0,
       {},
       "animated PNG whose first frame is not its still picture (only the still is read)"},
      {"top-left.tif", orientedTiff(1, false), 3, rgbOf({1, 2, 3, 4, 5, 6})},
      {"top-right.tif", orientedTiff(2, false), 3, rgbOf({3, 2, 1, 6, 5, 4})},
      {"bottom-right.tif", orientedTiff(3, false), 3, rgbOf({6, 5, 4, 3, 2, 1})},
      {"bottom-left.tif", orientedTiff(4, false), 3, rgbOf({4, 5, 6, 1, 2, 3})},
      {"bottom-left-big.tif", orientedTiff(4, true), 3, rgbOf({4, 5, 6, 1, 2, 3})},
      {"left-top.tif",
       orientedTiff(5, false),
       0,
       {},
       "TIFF orientation 5 turns the picture a quarter (only orientations 1 to 4 are read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before readPicture opens it.
    std::ofstream(folder / c.name, std::ios::binary) << q::textOf(c.file);
    Picture p;
    std::string reason;
    ASSERT_EQ(readPicture(folder / c.name, p, reason), c.reason == nullptr) << reason;
    if (c.reason) {
      EXPECT_EQ(reason, c.reason);
      continue;
    }
    EXPECT_EQ(p.channels(), c.channels);
    EXPECT_EQ(samplesOf(p), c.samples);
  }
  // libtiff's own BigTIFF reads as its classic TIFF.
  const Picture p = randomPicture(17, 9, 3, 16, 7);
  // "w" writes classic TIFF and "w8" BigTIFF. Both rounds use the same file name and the same
  // picture, so the second file replaces the first and must read back equally.
  for (const char* mode : {"w", "w8"}) {
    SCOPED_TRACE(mode);
    TIFF* t = TIFFOpen((folder / "lib.tif").c_str(), mode);
    ASSERT_NE(t, nullptr);
    // TIFFSetField takes variable arguments and reads width and length as 32-bit unsigned values,
    // hence the u suffix.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 17u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 9u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint16_t> row(17 * 3);
    for (int y = 0; y < 9; ++y) {
      p.getRow(y, row.data());
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(t);
    Picture back;
    std::string reason;
    ASSERT_TRUE(readPicture(folder / "lib.tif", back, reason)) << reason;
    expectSame(back, p);
  }
}

TEST(StackFiles, RefusesWhatItCannotRead) {
  testing::TempFolder folder;
  std::string png;
  {
    std::string reason;
    ASSERT_TRUE(writePicture(folder / "whole.png", randomPicture(40, 30, 3, 8, 3), PictureFormat::png, reason))
        << reason;
    png = bytesOf(folder / "whole.png");
  }
  // If the file cannot be made, the string is empty and the case fails on its reason, because an
  // empty file is refused with another one. Eight pixels of one bit fill exactly the one byte of
  // the row.
  const std::string tiffOneBit = [&] {
    TIFF* t = startTiff(folder / "bits.tif", {8, 1, 1, 1, PHOTOMETRIC_MINISBLACK});
    if (!t) return std::string();
    uint8_t row[1] = {0x5A};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
    return bytesOf(folder / "bits.tif");
  }();
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // A null reason accepts whatever message comes, as long as there is one. In cut.tif the length 4
  // is given because the text contains a zero byte, at which the string would otherwise end.
  const Case cases[] = {
      {"text.png", "just some text", "not a BMP, PNG or TIFF file"},
      {"empty.png", "", "not a BMP, PNG or TIFF file"},
      {"cut.png", png.substr(0, png.size() / 2), nullptr},
      {"bits.tif", tiffOneBit, "unsupported TIFF depth of 1 bits (8 or 16)"},
      {"cut.tif", std::string("II*\0", 4) + "garbage", nullptr},
      {"cut.bmp", "BM and not much more", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    // The 1 x 1 picture is a marker: a reader that filled its result before it noticed the damage
    // would leave another width, such as the 40 of the halved PNG.
    Picture p = randomPicture(1, 1, 1, 8, 1);
    std::string reason;
    EXPECT_FALSE(readPicture(folder / c.name, p, reason));
    EXPECT_FALSE(reason.empty());
    if (c.reason) {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(p.width(), 1);  // left as it was
  }
  std::string reason;
  Picture p;
  EXPECT_FALSE(readPicture(folder / "missing.png", p, reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST(StackFiles, AFailedSaveKeepsThePreviousFile) {
  testing::TempFolder folder;
  // More than the 100 kB the file may grow to.
  const Picture deep = randomPicture(300, 300, 3, 16, 5), eight = randomPicture(300, 300, 3, 8, 6);
  // The random samples hardly compress: the 16-bit picture holds 300 * 300 * 3 * 2 = 540000 bytes
  // and the 8-bit one for BMP 270000, so in each format the save runs into the limit.
  for (const char* name : {"c.png", "c.tif", "c.bmp"}) {
    SCOPED_TRACE(name);
    std::ofstream(folder / name, std::ios::binary) << "previous";
    testing::FileSizeLimit limit(100000);
    // Without the limit the save would succeed and the test would blame the writer, so it stops
    // here instead.
    ASSERT_TRUE(limit.applied());
    std::string reason;
    const Picture& p = formatOfName(name) == PictureFormat::bmp ? eight : deep;
    const bool written = writePicture(folder / name, p, formatOfName(name), reason);
    // Lifted before the checks, so that they and their messages run without the limit.
    limit.lift();
    EXPECT_FALSE(written);
    EXPECT_FALSE(reason.empty());
    // Holds only if the writer leaves the old file alone until the new one is complete; opening it
    // for writing directly would already have emptied it.
    EXPECT_EQ(bytesOf(folder / name), "previous");
  }
  // Nothing but the three previous files is left.
  EXPECT_EQ(folder.state().size(), 3u);
}

}  // namespace
}  // namespace quorvel::stack
