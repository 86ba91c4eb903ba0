// What one run of `quorvel-cli stack` saves: its output (a picture, a video
// file or every picture of a pattern), its report and a video's frame map.
// Each is written beside its target, and all take their targets' names
// together at the end of the run, or none of them: a refused, failed or
// interrupted run leaves every earlier file as it was.
#pragma once

#include <string>
#include <vector>

#include "pictures/picture_files.h"
#include "platform/replacing_file.h"
#include "platform/replacing_files.h"

namespace quorvel::stack {

// The texts a run saves beside its output; an empty path for none.
struct RunTexts {
  std::string report;    // --report
  std::string frameMap;  // --frame-map
};

// A usage error, told before anything runs: the report or the frame map
// would overwrite the output (a picture of the output's pattern), an input
// or the other. Files are compared as files: one inode, or one canonical
// path where there is no file yet.
bool checkTextPaths(const RunTexts& texts, const std::string& output, const std::vector<std::string>& inputs,
                    std::string& message);

class RunFiles {
 public:
  explicit RunFiles(RunTexts paths) : paths_(std::move(paths)) {}

  // Opens the texts' temporary files before the work, so that a folder or
  // an unwritable place is told before anything is written.
  bool openTexts(std::string& message);
  // The output's files join these.
  ReplacingFiles& outputs() { return outputs_; }
  // Writes the texts (those the run has), closes every file and renames them
  // over their targets: the outputs, then the frame map, the report last.
  bool commit(const RunTexts& contents, std::string& message);

 private:
  RunTexts paths_;
  ReplacingFile report_;
  ReplacingFile frameMap_;
  ReplacingFiles outputs_;
};

// A still result saved with the run's texts: `picture` written beside
// `path` in `format`, then the run committed. `message` names the file that
// failed.
bool saveStill(RunFiles& files, const std::string& path, const Picture& picture, PictureFormat format,
               const RunTexts& contents, std::string& message);

}  // namespace quorvel::stack
