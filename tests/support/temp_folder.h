// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test; and a picture of what it holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// Each entry of a folder: a file by its bytes, a directory as kDirectory.
using FolderState = std::map<std::string, std::string>;
inline const std::string kDirectory = "<directory>";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Makes the folder hold exactly `state`.
  void set(const FolderState& state) const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
    for (const auto& [name, content] : state) {
      if (content == kDirectory) {
        std::filesystem::create_directory(path_ / name);
      } else {
        std::ofstream(path_ / name, std::ios::binary) << content;
      }
    }
  }

  FolderState state() const {
    FolderState out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        out[name] = kDirectory;
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        out[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::testing
