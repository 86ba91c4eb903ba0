/*
 * Keeps a run's texts from overwriting its own files, then writes everything the run saves and
 * moves it into place. Paths are checked first, by checkTextPaths. A RunFiles then goes through
 * fixed stages: openTexts, the outputs added through outputs(), and commit, which writes to the
 * text files opened at the start. Failures come back as false with a message ready to print.
 */
#include "stack_command/run_files.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "video/picture_pattern.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;

fs::path canonicalOf(const fs::path& path) {
  std::error_code error;
  // The weakly canonical form resolves the part of the path that exists and keeps the rest, so an
  // output not yet written can still be compared.
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? fs::absolute(path, error).lexically_normal() : canonical;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  // Two existing files that are not equivalent are different, whatever their paths look like. Only
  // when one of them is absent do the names decide.
  if (fs::exists(a, error) && fs::exists(b, error)) return false;
  return canonicalOf(a) == canonicalOf(b);
}

// A file the pattern names for some number.
bool isPictureOf(const fs::path& file, const std::string& pattern) {
  const fs::path p(pattern);
  // A bare file name has an empty parent path, which names no folder to compare, so the current
  // folder stands in for it.
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const fs::path fileFolder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // With a fixed folder, the name is matched alone and the folders are compared as files. For
  // frames/%06d.png, the file's name is held against %06d.png and its folder against frames, so a
  // link to that folder is recognised too.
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

// The message for a text at `path` that would overwrite `what` (`file`).
bool overwrites(const char* option, const std::string& path, const char* what, const std::string& file,
                std::string& message) {
  // The message is touched only on a clash, so callers can test several pairs with one string.
  if (!names(path, file)) return false;
  message = std::string(option) + " " + path + " would overwrite the " + what + " " + file;
  return true;
}

bool textOverwrites(const char* option, const std::string& path, const std::string& output,
                    const std::vector<std::string>& inputs, std::string& message) {
  if (path.empty()) return false;
  if (overwrites(option, path, "output", output, message)) return true;
  for (const std::string& input : inputs) {
    if (overwrites(option, path, "input", input, message)) return true;
  }
  return false;
}

// Writes `text` into `file` and closes it; the message names `path`.
bool writeText(ReplacingFile& file, const std::string& path, const std::string& text, std::string& message) {
  Failure failure;
  // Closing counts as part of writing: an error that shows only at the close is reported the same
  // way.
  if (file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), failure) && file.close(failure))
    return true;
  message = path + ": cannot write: " + englishText(failure);
  return false;
}

}  // namespace

bool checkTextPaths(const RunTexts& texts, const std::string& output, const std::vector<std::string>& inputs,
                    std::string& message) {
  if (textOverwrites("--report", texts.report, output, inputs, message) ||
      textOverwrites("--frame-map", texts.frameMap, output, inputs, message))
    return false;
  // The texts are compared with each other only when both are given, after each has been checked
  // against the output and inputs.
  return texts.report.empty() || texts.frameMap.empty() ||
         !overwrites("--frame-map", texts.frameMap, "report", texts.report, message);
}

bool RunFiles::openTexts(std::string& message) {
  for (auto [path, file] : {std::pair{&paths_.report, &report_}, std::pair{&paths_.frameMap, &frameMap_}}) {
    Failure failure;
    // A text without a path is skipped and its file stays unopened; commit tests the same paths,
    // so it never writes to that one.
    if (path->empty() || file->open(*path, failure)) continue;
    message = *path + ": cannot write: " + englishText(failure);
    return false;
  }
  return true;
}

bool RunFiles::commit(const RunTexts& contents, std::string& message) {
  // Both texts are written and closed before any target is renamed, so a write that fails here
  // leaves the earlier files in place. The paths decide what is written, not whether the contents
  // are empty.
  if ((!paths_.frameMap.empty() && !writeText(frameMap_, paths_.frameMap, contents.frameMap, message)) ||
      (!paths_.report.empty() && !writeText(report_, paths_.report, contents.report, message)))
    return false;
  Failure failure;
  fs::path failed;
  if (!outputs_.commit(failure, failed)) {
    message = failed.string() + ": cannot write: " + englishText(failure);
    return false;
  }
  for (auto [path, file] : {std::pair{&paths_.frameMap, &frameMap_}, std::pair{&paths_.report, &report_}}) {
    // By now the outputs have their final names, hence the message's remark that the output was
    // saved.
    if (path->empty() || file->commit(failure)) continue;
    message = *path + ": cannot write (the output was saved): " + englishText(failure);
    return false;
  }
  return true;
}

bool saveStill(RunFiles& files, const std::string& path, const Picture& picture, PictureFormat format,
               const RunTexts& contents, std::string& message) {
  Failure failure;
  // The file belongs to the run's outputs; this pointer is only borrowed, and commit closes and
  // renames it with the rest.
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
  return files.commit(contents, message);
}

}  // namespace quorvel::stack
