// The BMP files under the command frame: a source that cannot be read and a
// c.bmp that cannot be written are told with the reader's or writer's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bmp_file.h"
#include "platform/folder_files.h"
#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

// Tests only copy pictures out of this folder or read them for comparison; what they write goes to
// a temporary folder.
const std::filesystem::path kSuite = std::filesystem::path(QUORVEL_TEST_DATA) / "bmpsuite";

// Reads the whole file unformatted; a path that cannot be opened gives an empty vector, not an
// error.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so no messages, surfaces or files carry over from
// one to the next.
class BmpFolder : public ::testing::Test {
 protected:
  // The scan-only command, which saves a.bmp's picture as c.bmp.
  CommandResult runScanOnly() {
    FolderFiles files(folder.path());
    CommandContext ctx{host, files, surfaces};
    const CommandEntry* entry = findCommand("a");
    return entry->run(ctx, entry->params);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // The prefix "message: " is 9 characters long, so substr(9) leaves just the text; rfind from
    // position 0 matches only at the start.
    for (const std::string& e : host.events)
      if (e.rfind("message: ", 0) == 0) out.push_back(e.substr(9));
    return out;
  }

  testing::TempFolder folder;
  testing::RecordingHost host;
  Surfaces surfaces;
};

// Compares the decoded pictures, not the bytes, so c.bmp may be encoded differently from a.bmp.
TEST_F(BmpFolder, SavesTheLoadedPictureAsC) {
  std::filesystem::copy_file(kSuite / "g/pal4rle.bmp", folder / "a.bmp");
  EXPECT_EQ(runScanOnly().outcome, Outcome::saved);
  Surface a, c;
  Failure reason;
  ASSERT_TRUE(readBmpFile(folder / "a.bmp", a, reason)) << englishText(reason);
  ASSERT_TRUE(readBmpFile(folder / "c.bmp", c, reason)) << englishText(reason);
  EXPECT_EQ(c, a);
}

TEST_F(BmpFolder, UnreadableSourceIsToldAndCIsKept) {
  std::filesystem::copy_file(kSuite / "b/shortfile.bmp", folder / "a.bmp");
  // An earlier c.bmp is put in place first, so the byte comparison at the end shows that the
  // failed read left it alone.
  std::filesystem::copy_file(kSuite / "g/pal1.bmp", folder / "c.bmp");
  const CommandResult result = runScanOnly();
  EXPECT_EQ(result.outcome, Outcome::unreadable);
  EXPECT_EQ(messages(), std::vector<std::string>{unreadableMessage("a.bmp", "truncated pixel data")});
  EXPECT_EQ(fileBytes(folder / "c.bmp"), fileBytes(kSuite / "g/pal1.bmp"));
}

TEST_F(BmpFolder, UnwritableCIsTold) {
  std::filesystem::copy_file(kSuite / "g/rgb24.bmp", folder / "a.bmp");
  // A directory holding the name c.bmp makes the save fail without relying on file permissions,
  // which root would bypass.
  std::filesystem::create_directory(folder / "c.bmp");
  const CommandResult result = runScanOnly();
  EXPECT_EQ(result.outcome, Outcome::fileFailed);
  // Stops the test here when there are no messages, since back() on an empty vector is undefined.
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().back(), unwritableMessage("c.bmp", "Is a directory"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "c.bmp"));
}

}  // namespace
}  // namespace quorvel
