// The golden tier: quorvel-cli runs every image command of the table on a
// small crop of the sample captures, and c.bmp and the --trace output must
// hash to the values stored in data/golden/expected.txt, so any change to any
// command's pixels or trace shows. The two-image commands run a second time
// with a b.bmp wider and shorter than a.bmp, for the parts one source lacks.
// After a deliberate change, rewrite the stored values with
// scripts/update-golden.sh and review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::sha256Hex;

const fs::path kGolden = fs::path(QUORVEL_TEST_DATA) / "golden";

// A command and the pair it runs on: "same-size" (a.bmp, b.bmp) or
// "b-wide-short" (a.bmp, b-wide-short.bmp as b.bmp).
struct GoldenCase {
  std::string command;
  std::string pair;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.command << ' ' << c.pair; }

struct StoredHashes {
  std::string picture;  // c.bmp
  std::string trace;    // standard output of --trace
};

// expected.txt: "command pair c.bmp-hash trace-hash" per line; '#' starts a comment.
// Keyed by "command pair".
std::map<std::string, StoredHashes> storedHashes() {
  std::map<std::string, StoredHashes> out;
  std::ifstream in(kGolden / "expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string command, pair;
    StoredHashes hashes;
    fields >> command >> pair >> hashes.picture >> hashes.trace;
    out[command + ' ' + pair] = hashes;
  }
  return out;
}

// Every command that runs the frame on a.bmp (and b.bmp) and writes c.bmp,
// the two-image ones on both pairs.
std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  for (const CommandEntry& entry : commandTable()) {
    if (!entry.run || entry.needsWindow || entry.params.runningCaption.empty()) continue;
    cases.push_back({std::string(entry.name), "same-size"});
    if (entry.params.sources == Sources::aAndB) cases.push_back({std::string(entry.name), "b-wide-short"});
  }
  return cases;
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string_view message;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message;
}

TEST(GoldenTier, StoresOnlyCasesThatRun) {
  std::vector<std::string> keys;
  for (const GoldenCase& c : goldenCases()) keys.push_back(c.command + ' ' + c.pair);
  for (const auto& [key, hashes] : storedHashes()) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end())
        << key << " is stored but is no image command of the table on that pair";
  }
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, PictureAndTraceAsStored) {
  const GoldenCase& c = GetParam();
  const std::string key = c.command + ' ' + c.pair;
  testing::TempFolder folder;
  fs::copy_file(kGolden / "a.bmp", folder / "a.bmp");
  fs::copy_file(kGolden / (c.pair == "same-size" ? "b.bmp" : "b-wide-short.bmp"), folder / "b.bmp");

  const testing::ProcessResult run = testing::runCli({"--folder", folder.path().string(), "--trace", c.command});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string picture = testing::slurp((folder / "c.bmp").string());
  ASSERT_FALSE(picture.empty()) << "no c.bmp";
  const StoredHashes actual{sha256Hex(picture), sha256Hex(run.out)};

  // Update mode: append this case's line to the named file instead of comparing.
  if (const char* update = std::getenv("QUORVEL_GOLDEN_UPDATE")) {
    std::ofstream(update, std::ios::app) << key << ' ' << actual.picture << ' ' << actual.trace << '\n';
    return;
  }
  const auto stored = storedHashes();
  const auto it = stored.find(key);
  ASSERT_NE(it, stored.end()) << "no stored hashes for " << key << "; run scripts/update-golden.sh";
  EXPECT_EQ(actual.picture, it->second.picture) << key << ": c.bmp differs from the stored one";
  EXPECT_EQ(actual.trace, it->second.trace) << key << ": the trace differs from the stored one:\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(EveryImageCommand, GoldenTest, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                           std::string name = param.param.command + "_" + param.param.pair;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quorvel
