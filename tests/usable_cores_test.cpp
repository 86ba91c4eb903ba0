// The cores a cgroup's cpu.max allows: the tightest quota from the
// process's own group up to the root, and none where no level sets one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "raster/row_bands.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(UsableCores, CgroupQuotaOfTheTightestLevel) {
  struct Level {
    const char* group;  // below the root; "" for the root itself
    const char* cpuMax;
  };
  struct Case {
    const char* name;
    std::string selfCgroup;  // the lines of /proc/self/cgroup
    std::vector<Level> levels;
    std::optional<double> cores;
  };
  const Case cases[] = {
      {"no quota anywhere", "0::/job\n", {{"", "max 100000\n"}, {"job", "max 100000\n"}}, std::nullopt},
      {"a quota on the group", "0::/job\n", {{"job", "150000 100000\n"}}, 1.5},
      {"the parent's is tighter", "0::/a/b\n", {{"a", "200000 100000\n"}, {"a/b", "400000 100000\n"}}, 2.0},
      {"the child's is tighter", "0::/a/b/\n", {{"a", "800000 100000\n"}, {"a/b", "50000 100000\n"}}, 0.5},
      {"the root's counts too", "0::/\n", {{"", "300000 100000\n"}}, 3.0},
      {"version 1 lines only", "4:cpu,cpuacct:/job\n", {{"job", "100000 100000\n"}}, std::nullopt},
      {"a version 1 line first", "4:cpu:/x\n0::/job\n", {{"job", "250000 100000\n"}}, 2.5},
      {"no cpu.max files", "0::/job\n", {}, std::nullopt},
      {"a broken file", "0::/job\n", {{"job", "lots\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const fs::path root = folder / "cgroup";
    fs::create_directories(root);
    for (const Level& level : c.levels) {
      fs::create_directories(root / level.group);
      std::ofstream(root / level.group / "cpu.max") << level.cpuMax;
    }
    std::ofstream(folder / "self") << c.selfCgroup;
    const std::optional<double> cores = cgroupCpuLimit((folder / "self").string(), root.string());
    ASSERT_EQ(cores.has_value(), c.cores.has_value());
    if (cores) {
      EXPECT_DOUBLE_EQ(*cores, *c.cores);
    }
  }
}

}  // namespace
}  // namespace quorvel
