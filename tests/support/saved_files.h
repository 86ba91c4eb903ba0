// What a save leaves in a folder: the temporary files of saves in progress
// (or killed), and a file's permission bits.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quorvel::testing {

inline std::vector<std::string> partialFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".partial-") != std::string::npos) names.push_back(name);
  }
  return names;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace quorvel::testing
