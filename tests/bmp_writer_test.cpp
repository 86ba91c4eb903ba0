// Writing c.bmp: what is written reads back pixel for pixel, and a write that
// fails says why and keeps the previous file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bmp_file.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

const std::filesystem::path kData = QUORVEL_TEST_DATA;
const std::filesystem::path kSamples = QUORVEL_SAMPLES;

// Reads a whole file for exact comparison. The braces pick the vector's iterator-range
// constructor, as stream iterators do not convert to uint8_t. A file that cannot be opened gives
// an empty vector, not an error, so two missing files would compare equal.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// googletest builds a new fixture object for each test, so every test starts with its own folder
// and no c.bmp from another one.
class BmpWriter : public ::testing::Test {
 protected:
  // Names in the folder other than `keep`: temporary files left behind.
  std::vector<std::string> leftovers(const std::string& keep) const {
    std::vector<std::string> names;
    // Directory iteration has no fixed order. The tests compare the result with no name or one
    // name; an expectation of several names would need sorting first.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name != keep) names.push_back(name);
    }
    return names;
  }

  testing::TempFolder folder;
};

// The captures are 24-bit bottom-up files with 4-byte rows, as the writer
// makes them: written back they are the same bytes (chelsea's rows have padding).
TEST_F(BmpWriter, WritesTheCapturesBackByteForByte) {
  for (const std::filesystem::path& file :
       {kSamples / "chelsea.bmp", kSamples / "capture-a.bmp", kData / "bmpsuite/g/rgb24.bmp"}) {
    SCOPED_TRACE(file.string());
    Surface s;
    Failure reason;
    ASSERT_TRUE(readBmpFile(file, s, reason)) << englishText(reason);
    // The target is the same c.bmp on each pass, so from the second file on the write also has to
    // replace an existing picture.
    ASSERT_TRUE(writeBmpFile(folder / "c.bmp", s, reason)) << englishText(reason);
    EXPECT_EQ(fileBytes(folder / "c.bmp"), fileBytes(file));
  }
}

TEST_F(BmpWriter, RoundTripKeepsEveryPixel) {
  std::vector<std::filesystem::path> files = {kSamples / "chelsea.bmp", kSamples / "capture-a.bmp"};
  for (const auto& entry : std::filesystem::directory_iterator(kData / "bmpsuite/g")) files.push_back(entry.path());
  // Guards the loop below against passing on too few inputs: the two samples plus the 27 entries
  // of the suite's folder. Adding or removing a file there means changing this number.
  ASSERT_EQ(files.size(), 2u + 27u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    Surface loaded;
    Failure reason;
    ASSERT_TRUE(readBmpFile(file, loaded, reason)) << englishText(reason);
    ASSERT_TRUE(writeBmpFile(folder / "c.bmp", loaded, reason)) << englishText(reason);
    Surface again;
    ASSERT_TRUE(readBmpFile(folder / "c.bmp", again, reason)) << englishText(reason);
    // Compares the decoded pictures and not the file bytes, because a source may be stored in
    // another layout than the one the writer makes.
    EXPECT_EQ(again, loaded);
  }
  // Every width's padding, from pictures with all 24 bits in use.
  for (int width = 1; width <= 5; ++width) {
    const Surface s = testing::randomSurface(width, 3, static_cast<uint32_t>(width));
    Failure reason;
    ASSERT_TRUE(writeBmpFile(folder / "c.bmp", s, reason)) << englishText(reason);
    // 54 bytes of headers, then three rows each rounded up to a multiple of 4. Width 1 has 3 bytes
    // of pixels in a 4-byte row, so 54 + 12 = 66; width 4 needs no padding, 54 + 36 = 90; width 5
    // has 15 bytes in 16, so 102.
    EXPECT_EQ(std::filesystem::file_size(folder / "c.bmp"), 54u + 3u * ((width * 3 + 3) / 4 * 4));
    Surface again;
    ASSERT_TRUE(readBmpFile(folder / "c.bmp", again, reason)) << englishText(reason);
    EXPECT_EQ(again, s) << width;
  }
}

TEST_F(BmpWriter, FailedWriteSaysWhyAndKeepsThePreviousFile) {
  const Surface previous = testing::randomSurface(7, 5, 1);
  const Surface next = testing::randomSurface(400, 300, 2);
  // Serves twice: as the parent that is not a folder in the second case, and as the one other name
  // the leftover check expects. The temporary stream closes at the end of the statement, so the
  // byte is on file before any case runs.
  std::ofstream(folder / "plain-file").put('x');
  struct Case {
    const char* name;
    std::filesystem::path target;
    Surface picture;
    const char* reason;
  };
  // The first three reasons are the system's own texts for EISDIR, ENOTDIR and ENOENT; the last is
  // the writer's, for a Surface without pixels. The directory case has to stay first, since the
  // loop recognises it by its position.
  const Case cases[] = {
      {"a directory standing at c.bmp", folder / "c.bmp", next, "Is a directory"},
      {"a folder that is a file", folder / "plain-file" / "c.bmp", next, "Not a directory"},
      {"a folder that is missing", folder / "missing" / "c.bmp", next, "No such file or directory"},
      {"an empty picture", folder / "c.bmp", Surface(), "empty picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure reason;
    // Compares pointers, not text. That works because c refers to the array element itself, so
    // only the first case holds this very address.
    if (c.name == cases[0].name) {
      std::filesystem::create_directory(folder / "c.bmp");
    } else {
      // remove_all, because the first case leaves a directory at c.bmp that has to go before a
      // picture can be written there.
      std::filesystem::remove_all(folder / "c.bmp");
      ASSERT_TRUE(writeBmpFile(folder / "c.bmp", previous, reason)) << englishText(reason);
    }
    // Stays empty when c.bmp is a directory, which makes the byte comparison below skip that case.
    const std::vector<uint8_t> before =
        std::filesystem::is_regular_file(folder / "c.bmp") ? fileBytes(folder / "c.bmp") : std::vector<uint8_t>();
    EXPECT_FALSE(writeBmpFile(c.target, c.picture, reason));
    EXPECT_EQ(englishText(reason), c.reason);
    if (!before.empty()) {
      EXPECT_EQ(fileBytes(folder / "c.bmp"), before);
    }
    // The whole list must match, so a temporary file left in the folder fails the case, and so
    // does a "missing" folder created along the way.
    EXPECT_EQ(leftovers("c.bmp"), std::vector<std::string>{"plain-file"});
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "c.bmp"));
}

// A disk that fills up halfway through the write, made here by a file-size
// limit the write runs into.
TEST_F(BmpWriter, DiskFullHalfwayKeepsThePreviousFile) {
  const Surface previous = testing::randomSurface(7, 5, 1);
  const Surface next = testing::randomSurface(400, 300, 2);  // 360 054 bytes
  Failure reason;
  ASSERT_TRUE(writeBmpFile(folder / "c.bmp", previous, reason)) << englishText(reason);
  const std::vector<uint8_t> before = fileBytes(folder / "c.bmp");

  // The limit lies between the two sizes: the new picture's 360 054 bytes run into it, while the
  // previous file takes only 54 + 5 * 24 = 174. It is set after that file is written and read.
  testing::FileSizeLimit limit(100000);
  ASSERT_TRUE(limit.applied());
  const bool written = writeBmpFile(folder / "c.bmp", next, reason);
  // Lifted before the first expectation on the result, so that reading back and reporting run
  // without the limit. That is why the outcome is kept in a variable first.
  limit.lift();

  EXPECT_FALSE(written);
  EXPECT_EQ(englishText(reason), "File too large");
  EXPECT_EQ(fileBytes(folder / "c.bmp"), before);
  EXPECT_TRUE(leftovers("c.bmp").empty());
}

}  // namespace
}  // namespace quorvel
