// The reader on every file of the BMP conformance suite, against the suite's
// reference pictures, and the writer's files in another reader (QImage reads
// both, in this test only).
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bmp_file.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(QUORVEL_TEST_DATA) / "bmpsuite";

struct Entry {
  std::string file;                     // "g/pal1.bmp"
  std::vector<std::string> references;  // preferred first
};

std::vector<Entry> readReferenceTable() {
  std::ifstream in(kSuite / "references.tsv");
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, preferred, others;
    std::getline(fields, file, '\t');
    std::getline(fields, preferred, '\t');
    std::getline(fields, others, '\t');
    Entry e{file, {}};
    if (preferred != "-") e.references.push_back(preferred);
    std::istringstream list(others);
    for (std::string name; std::getline(list, name, ',');)
      if (name != "-" && !name.empty()) e.references.push_back(name);
    entries.push_back(e);
  }
  return entries;
}

// True when `s` shows the reference picture. A fully transparent reference
// pixel has no colour and is not compared.
bool showsReference(const Surface& s, const std::string& reference, bool compareTransparent = false) {
  QImage image(QString::fromStdString((kSuite / "html" / reference).string()));
  if (image.isNull()) return false;
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (image.width() != s.width() || image.height() != s.height()) return false;
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) == 0 && !compareTransparent) continue;
      if (s.row(y)[x] != composeColor(qRed(p), qGreen(p), qBlue(p))) return false;
    }
  }
  return true;
}

// The largest channel difference between `s` and the reference, -1 for another size.
int largestDifference(const Surface& s, const std::string& reference) {
  const QImage image =
      QImage(QString::fromStdString((kSuite / "html" / reference).string())).convertToFormat(QImage::Format_RGB32);
  if (image.width() != s.width() || image.height() != s.height()) return -1;
  int largest = 0;
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const Channels c = splitChannels(s.row(y)[x]);
      largest =
          std::max({largest, std::abs(c.red - qRed(p)), std::abs(c.green - qGreen(p)), std::abs(c.blue - qBlue(p))});
    }
  }
  return largest;
}

// rgb32-111110's 11- and 10-bit levels were not made from rgb24.png's 8-bit
// ones: two of them lie across a rounding boundary from the reference (red
// 357/2047 is 44.47 of 255 where the reference has 45; 1690/2047 is 210.53
// where it has 210), so no scaling of the stored level matches it exactly.
// The reader gives the nearest level, one off the reference there.
const std::string kBeyondReference = "q/rgb32-111110.bmp";

// The q/ files the reader refuses, with why.
const std::map<std::string, std::string> kRefusedQuestionable = {
    {"q/pal1huffmsb.bmp", "unsupported compression (Huffman 1D)"},
    {"q/rgb24jpeg.bmp", "unsupported compression (JPEG)"},
    {"q/rgb24png.bmp", "unsupported compression (PNG)"},
    {"q/rgb24rle24.bmp", "unsupported compression (RLE24)"},
    {"q/rgb24prof2.bmp", "unsupported colour profile"},
    {"q/rgba64.bmp", "unsupported bits per pixel (64)"},
};

// What each b/ file is refused for; an empty reason: the file loads, showing `reference`.
struct BadFile {
  std::string reason;
  std::string reference;
};
const std::map<std::string, BadFile> kBad = {
    {"b/badbitcount.bmp", {"bad bits per pixel (30000)", ""}},
    {"b/badbitssize.bmp", {"", "pal1.png"}},  // the image size field is not needed
    {"b/baddens1.bmp", {"", "pal1.png"}},     // nor the density
    {"b/baddens2.bmp", {"", "pal1.png"}},
    {"b/badfilesize.bmp", {"", "pal1.png"}},  // nor the file size field
    {"b/badheadersize.bmp", {"bad header size", ""}},
    {"b/badpalettesize.bmp", {"bad palette size", ""}},
    {"b/badplanes.bmp", {"bad plane count", ""}},
    {"b/badrle.bmp", {"broken RLE data", ""}},
    {"b/badrle4.bmp", {"broken RLE data", ""}},
    {"b/badrle4bis.bmp", {"broken RLE data", ""}},
    {"b/badrle4ter.bmp", {"broken RLE data", ""}},
    {"b/badrlebis.bmp", {"broken RLE data", ""}},
    {"b/badrleter.bmp", {"broken RLE data", ""}},
    {"b/badwidth.bmp", {"bad image width", ""}},
    {"b/pal8badindex.bmp", {"", ""}},  // indices past the palette show black
    {"b/reallybig.bmp", {"image too large", ""}},
    {"b/rgb16-880.bmp", {"", "rgb16-880.png"}},  // the absent blue field reads as 0
    {"b/rletopdown.bmp", {"top-down RLE data", ""}},
    {"b/shortfile.bmp", {"truncated pixel data", ""}},
};

// The RLE files with pixels the data never reaches show them in palette colour 0.
const std::set<std::string> kColourZeroRendering = {"q/pal4rletrns.bmp", "q/pal4rlecut.bmp", "q/pal8rletrns.bmp",
                                                    "q/pal8rlecut.bmp"};

TEST(BmpSuite, EveryFileLoadsItsReferenceOrIsRefusedForItsFault) {
  const std::vector<Entry> entries = readReferenceTable();
  ASSERT_EQ(entries.size(), 90u);
  struct Counts {
    int exact = 0, refused = 0, other = 0;
  };
  std::map<char, Counts> counts;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.file);
    const char folder = e.file[0];
    Surface s = Surface::blank(3, 2);
    Failure reason;
    const bool loaded = readBmpFile(kSuite / e.file, s, reason);
    if (!loaded) {
      EXPECT_EQ(s, Surface::blank(3, 2)) << "a refused file changed the surface";
    }

    std::vector<std::string> references = e.references;
    if (folder == 'b' && kBad.count(e.file) && !kBad.at(e.file).reference.empty())
      references = {kBad.at(e.file).reference};
    std::string shown;
    for (const std::string& r : references) {
      if (loaded && showsReference(s, r)) {
        shown = r;
        break;
      }
    }
    Counts& c = counts[folder];
    if (!loaded) {
      ++c.refused;
    } else if (!shown.empty()) {
      ++c.exact;
    } else {
      ++c.other;
    }

    if (folder == 'g') {
      EXPECT_TRUE(loaded) << englishText(reason);
      EXPECT_FALSE(shown.empty()) << "pixels differ from " << e.references[0];
    } else if (folder == 'q') {
      if (kRefusedQuestionable.count(e.file)) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(englishText(reason), kRefusedQuestionable.at(e.file));
      } else if (e.file == kBeyondReference) {
        EXPECT_TRUE(loaded) << englishText(reason);
        EXPECT_EQ(largestDifference(s, e.references[0]), 1);
      } else {
        EXPECT_TRUE(loaded) << englishText(reason);
        EXPECT_FALSE(shown.empty()) << "pixels differ from every reference";
      }
      if (kColourZeroRendering.count(e.file)) {
        const std::string zero = e.file.substr(2, e.file.size() - 6) + "-0.png";
        EXPECT_TRUE(showsReference(s, zero, true)) << "skipped pixels not in palette colour 0";
      }
    } else {
      ASSERT_TRUE(kBad.count(e.file));
      const BadFile& bad = kBad.at(e.file);
      if (bad.reason.empty()) {
        EXPECT_TRUE(loaded) << englishText(reason);
        if (!bad.reference.empty()) {
          EXPECT_EQ(shown, bad.reference);
        }
      } else {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(englishText(reason), bad.reason);
      }
    }
  }
  for (const auto& [folder, c] : counts) {
    std::cout << folder << "/: loaded-exact " << c.exact << ", refused " << c.refused << ", other " << c.other << "\n";
    ::testing::Test::RecordProperty(
        std::string(1, folder) + "_counts",
        std::to_string(c.exact) + "/" + std::to_string(c.refused) + "/" + std::to_string(c.other));
  }
  EXPECT_EQ(counts['g'].exact, 27);
  EXPECT_EQ(counts['q'].other, 1);  // kBeyondReference
}

// pal8badindex points past its 101-colour palette: those pixels are black,
// the others show the palette.
TEST(BmpSuite, IndicesPastThePaletteShowBlack) {
  Surface s;
  Failure reason;
  ASSERT_TRUE(readBmpFile(kSuite / "b/pal8badindex.bmp", s, reason)) << englishText(reason);
  std::ifstream in(kSuite / "b/pal8badindex.bmp", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t offset = bytes[10] | bytes[11] << 8;
  int pastPalette = 0;
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const uint8_t index = bytes[offset + size_t(s.height() - 1 - y) * 128 + x];
      const uint8_t* entry = &bytes[54 + 4 * index];
      const ColorValue expected = index < 101 ? composeColor(entry[2], entry[1], entry[0]) : 0;
      if (index >= 101) ++pastPalette;
      ASSERT_EQ(s.row(y)[x], expected) << x << "," << y;
    }
  }
  EXPECT_GT(pastPalette, 0);
}

// What the writer makes is read by another reader (Qt's) as the same picture,
// rows with and without padding.
TEST(BmpWrittenFile, ReadsTheSameInAnotherReader) {
  const testing::TempFolder folder;
  const std::filesystem::path written = folder / "elsewhere.bmp";
  const std::filesystem::path samples = QUORVEL_SAMPLES;
  for (const std::filesystem::path& file :
       {kSuite / "g/pal4rle.bmp", kSuite / "g/pal8w125.bmp", samples / "chelsea.bmp"}) {
    SCOPED_TRACE(file.string());
    Surface s;
    Failure reason;
    ASSERT_TRUE(readBmpFile(file, s, reason)) << englishText(reason);
    ASSERT_TRUE(writeBmpFile(written, s, reason)) << englishText(reason);
    const QImage image = QImage(QString::fromStdString(written.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.width(), s.width());
    ASSERT_EQ(image.height(), s.height());
    for (int y = 0; y < s.height(); ++y) {
      for (int x = 0; x < s.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        ASSERT_EQ(s.row(y)[x], composeColor(qRed(p), qGreen(p), qBlue(p))) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
