// Writes the picture fuzz target's seeds into the folder given: PNG of every
// colour type and depth, interlaced, with transparency and animated; TIFF
// in strips and planes, uncompressed and under each bounded compression,
// BigTIFF and flipped. Each is a few hundred bytes, in the target's input
// layout (no hole).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "tests/support/crafted_pictures.h"

namespace {

namespace fs = std::filesystem;
using quorvel::testing::Bytes;

// The six header bytes are a hole of 0 and a split of 65535, which the target cuts down to the
// byte count, so the whole file lands before the split. The length is passed explicitly because
// the literal starts with zero bytes.
void writeSeed(const fs::path& path, const Bytes& file) {
  std::ofstream out(path, std::ios::binary);
  out.write("\0\0\0\0\377\377", 6);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Reads to the end of the file; one that cannot be opened gives an empty result.
Bytes slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TIFF through libtiff's own writer, rows of a ramp.
Bytes libtiffFile(const fs::path& scratch, uint16_t compression, uint16_t samples, uint16_t bits, uint16_t planar,
                  bool big) {
  // Mode "w8" makes libtiff write BigTIFF, with 64-bit offsets; "w" writes the classic form.
  TIFF* t = TIFFOpen(scratch.c_str(), big ? "w8" : "w");
  if (!t) return {};
  const uint32_t width = 9, height = 5;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Five rows at two to a strip give strips of 2, 2 and 1 rows, so the short last strip is covered
  // too.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  // A sample beyond the grey or RGB ones has to be declared as extra; here it is alpha not
  // multiplied into the colours.
  if (samples == 4 || samples == 2) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  // The size follows from the tags, so they must be set first: rgb16 contiguous gives 9 × 3 × 2 =
  // 54 bytes, while separate planes of 8 bits give 9, one sample's row.
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
  for (int p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < height; ++y) {
      for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 7 + y * 3 + p);
      TIFFWriteScanline(t, line.data(), y, static_cast<uint16_t>(p));
    }
  }
  // Closing flushes the last strip and writes the directory, so the file is complete only after
  // this and must not be read back earlier.
  TIFFClose(t);
  return slurp(scratch);
}

}  // namespace

int main(int argc, char** argv) {
  namespace q = quorvel::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_seeds FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  struct Png {
    const char* name;
    int depth, colorType;
    unsigned bytesPerPixel;
    bool interlaced;
    std::vector<q::PngChunk> before;
  };
  // Four entries: black, red, green and blue. Many of the sample values written below index past
  // them.
  const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  // Two big-endian words: 2 frames, and 0 plays, which means endless looping.
  const Bytes actl = {0, 0, 0, 2, 0, 0, 0, 0};
  // 26 bytes is the length of a frame control chunk's data. With one ahead of the image data that
  // image is the first frame; without one, as in animated-hidden.png, it is not part of the
  // animation.
  const Bytes fctl(26, 0);
  const Png pngs[] = {
      {"grey1.png", 1, 0, 1, false, {}},
      {"grey8.png", 8, 0, 1, false, {}},
      {"grey16.png", 16, 0, 2, false, {}},
      {"rgb8.png", 8, 2, 3, false, {}},
      {"rgb16-adam7.png", 16, 2, 6, true, {}},
      {"palette4.png", 4, 3, 1, false, {{"PLTE", palette}}},
      {"palette8-trns.png", 8, 3, 1, false, {{"PLTE", palette}, {"tRNS", {0, 128}}}},
      {"grey-alpha.png", 8, 4, 2, false, {}},
      {"rgba16.png", 16, 6, 8, false, {}},
      {"animated.png", 8, 2, 3, false, {{"acTL", actl}, {"fcTL", fctl}}},
      {"animated-hidden.png", 8, 2, 3, false, {{"acTL", actl}}},
  };
  // An ancillary chunk whose length claims a gigabyte the file does not hold.
  {
    q::Bytes file = q::pngFile(9, 5, 8, 0, false, q::pngBlackRows(9, 5, 1, false));
    const q::Bytes claim = {0x3D, 0x01, 0x00, 0x01, 's', 'P', 'L', 'T', 'x', 0, 1};
    // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk (length 4, type 4,
    // data 13, checksum 4), so the claim is met before any image data.
    file.insert(file.begin() + 33, claim.begin(), claim.end());
    writeSeed(folder / "chunk-claims-a-gigabyte.png", file);
  }
  for (const Png& p : pngs) {
    Bytes rows = q::pngBlackRows(9, 5, p.bytesPerPixel, p.interlaced);
    // Index 0 and every fifth byte after it become 1, the rest i * 13 cut to a byte: index 20
    // gives 1, index 21 gives 273 - 256 = 17.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i % 5 ? i * 13 : 1);
    writeSeed(folder / p.name, q::pngFile(9, 5, p.depth, p.colorType, p.interlaced, rows, p.before));
  }
  struct Tiff {
    const char* name;
    uint16_t compression, samples, bits, planar;
    bool big;
  };
  const Tiff tiffs[] = {
      {"grey8.tif", COMPRESSION_NONE, 1, 8, PLANARCONFIG_CONTIG, false},
      {"rgb16.tif", COMPRESSION_NONE, 3, 16, PLANARCONFIG_CONTIG, false},
      {"rgba8-planes.tif", COMPRESSION_NONE, 4, 8, PLANARCONFIG_SEPARATE, false},
      {"rgb8-lzw.tif", COMPRESSION_LZW, 3, 8, PLANARCONFIG_CONTIG, false},
      {"grey16-deflate.tif", COMPRESSION_ADOBE_DEFLATE, 1, 16, PLANARCONFIG_CONTIG, false},
      {"rgb8-packbits.tif", COMPRESSION_PACKBITS, 3, 8, PLANARCONFIG_CONTIG, false},
      {"grey8-big.tif", COMPRESSION_NONE, 1, 8, PLANARCONFIG_CONTIG, true},
      {"rgb16-lzw-big.tif", COMPRESSION_LZW, 3, 16, PLANARCONFIG_SEPARATE, true},
  };
  // One scratch file serves all the libtiff seeds, each open starting it afresh. It lacks the
  // six-byte header, so it is removed after the loop to leave only seeds in the folder.
  const fs::path scratch = folder / "scratch.tif";
  for (const Tiff& t : tiffs)
    writeSeed(folder / t.name, libtiffFile(scratch, t.compression, t.samples, t.bits, t.planar, t.big));
  fs::remove(scratch);
  // Rows and columns flipped by the orientation tag.
  for (const uint16_t orientation : {uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{6}}) {
    // Orientation 2 mirrors the columns, 4 the rows and 3 both; 6 also exchanges rows with
    // columns. The pixels are 7 × 3 with three one-byte samples, 63 bytes.
    const q::TiffShape shape{7, 3, 8, 3, 2, 1, 1, orientation};
    Bytes pixels(7 * 3 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 11);
    writeSeed(folder / ("orientation" + std::to_string(orientation) + ".tif"),
              q::tiffFile(q::tiffEntries(shape, pixels.size()), pixels));
  }
  return 0;
}
