#include "stack_command/run_files.h"

#include <filesystem>
#include <system_error>

#include "video/picture_pattern.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;

fs::path canonicalOf(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? fs::absolute(path, error).lexically_normal() : canonical;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  if (fs::exists(a, error) && fs::exists(b, error)) return false;
  return canonicalOf(a) == canonicalOf(b);
}

// A file the pattern names for some number.
bool isPictureOf(const fs::path& file, const std::string& pattern) {
  const fs::path p(pattern);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const fs::path fileFolder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (folder.string().find('%') == std::string::npos) {
    return video::matchesPicturePattern(file.filename().string(), p.filename().string()) &&
           sameFile(fileFolder, folder);
  }
  // The number in a folder's name: the paths as written.
  return video::matchesPicturePattern(canonicalOf(file).string(), (canonicalOf(folder) / p.filename()).string());
}

bool names(const std::string& report, const std::string& path) {
  return video::isPicturePattern(path) ? isPictureOf(report, path) : sameFile(report, path);
}

}  // namespace

bool checkReportPath(const std::string& report, const std::string& output, const std::vector<std::string>& inputs,
                     std::string& message) {
  if (report.empty()) return true;
  if (names(report, output)) {
    message = "--report " + report + " would overwrite the output " + output;
    return false;
  }
  for (const std::string& input : inputs) {
    if (names(report, input)) {
      message = "--report " + report + " would overwrite the input " + input;
      return false;
    }
  }
  return true;
}

bool RunFiles::openReport(std::string& message) {
  Failure failure;
  if (reportPath_.empty() || report_.open(reportPath_, failure)) return true;
  message = reportPath_ + ": cannot write: " + englishText(failure);
  return false;
}

bool RunFiles::commit(const std::string& reportText, std::string& message) {
  Failure failure;
  if (!reportPath_.empty() &&
      (!report_.write(reinterpret_cast<const uint8_t*>(reportText.data()), reportText.size(), failure) ||
       !report_.close(failure))) {
    message = reportPath_ + ": cannot write: " + englishText(failure);
    return false;
  }
  fs::path failed;
  if (!outputs_.commit(failure, failed)) {
    message = failed.string() + ": cannot write: " + englishText(failure);
    return false;
  }
  if (!reportPath_.empty() && !report_.commit(failure)) {
    message = reportPath_ + ": cannot write (the output was saved): " + englishText(failure);
    return false;
  }
  return true;
}

bool saveStill(RunFiles& files, const std::string& path, const Picture& picture, PictureFormat format,
               const std::string& reportText, std::string& message) {
  Failure failure;
  ReplacingFile* file = files.outputs().add(path, failure);
  if (!file) {
    message = path + ": cannot write: " + englishText(failure);
    return false;
  }
  std::string reason;
  if (!writePictureTo(*file, picture, format, reason)) {
    message = path + ": cannot write: " + reason;
    return false;
  }
  return files.commit(reportText, message);
}

}  // namespace quorvel::stack
