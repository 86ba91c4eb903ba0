// Renaming that never replaces: what the replace commands' backups rely on.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

using Rename = bool (*)(const std::filesystem::path&, const std::filesystem::path&, Failure&);

// Both ways of renaming must behave alike: a taken target is refused with "File exists", whatever
// occupies it, and a refusal leaves the folder as it was.
TEST(RenameWithoutReplacing, RefusesAnyExistingTarget) {
  struct Case {
    const char* what;
    FolderState before;
    bool danglingLinkAtTarget;
    bool renamed;
    // Empty when the rename succeeds, as the failure is then left unset.
    std::string reason;
  };
  const Case cases[] = {
      {"free target", {{"from", "F"}}, false, true, ""},
      {"file at the target", {{"from", "F"}, {"to", "T"}}, false, false, "File exists"},
      {"directory at the target", {{"from", "F"}, {"to", kDirectory}}, false, false, "File exists"},
      {"dangling link at the target", {{"from", "F"}}, true, false, "File exists"},
      {"no source", {}, false, false, "No such file or directory"},
  };
  // The first pair spells out its type because a bare braced list gives the loop nothing to deduce
  // it from.
  for (const auto& [name, rename] : {std::pair<const char*, Rename>{"renameWithoutReplacing", &renameWithoutReplacing},
                                     {"renameByLinking", &renameByLinking}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      TempFolder folder;
      folder.set(c.before);
      // The link points to a name that is never created. A check that follows links would call the
      // target free, yet the name is taken.
      if (c.danglingLinkAtTarget) std::filesystem::create_symlink(folder / "nowhere", folder / "to");
      Failure reason;
      EXPECT_EQ(rename(folder / "from", folder / "to", reason), c.renamed);
      EXPECT_EQ(englishText(reason), c.reason);
      if (c.renamed) {
        EXPECT_EQ(folder.state(), (FolderState{{"to", "F"}}));
      } else if (c.danglingLinkAtTarget) {
        // is_symlink looks at the link itself, while exists would follow it to the absent file and
        // answer false.
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "to"));
        EXPECT_TRUE(std::filesystem::exists(folder / "from"));
      } else {
        EXPECT_EQ(folder.state(), c.before);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
