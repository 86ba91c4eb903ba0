// What one run of `quorvel-cli stack` saves: its output (a picture, a video
// file or every picture of a pattern) and its report. Each is written beside
// its target, and all take their targets' names together at the end of the
// run, or none of them: a refused, failed or interrupted run leaves every
// earlier file as it was.
#pragma once

#include <string>
#include <vector>

#include "pictures/picture_files.h"
#include "platform/replacing_file.h"
#include "platform/replacing_files.h"

namespace quorvel::stack {

// A usage error, told before anything runs: the report would overwrite the
// output (a picture of the output's pattern) or an input. Files are
// compared as files: one inode, or one canonical path where there is no
// file yet.
bool checkReportPath(const std::string& report, const std::string& output, const std::vector<std::string>& inputs,
                     std::string& message);

class RunFiles {
 public:
  explicit RunFiles(std::string reportPath) : reportPath_(std::move(reportPath)) {}

  // Opens the report's temporary file before the work, so that a folder or
  // an unwritable place is told before anything is written. True when there
  // is no report.
  bool openReport(std::string& message);
  // The output's files join these.
  ReplacingFiles& outputs() { return outputs_; }
  // Writes `reportText` (when there is a report), closes every file and
  // renames them over their targets, the report last.
  bool commit(const std::string& reportText, std::string& message);

 private:
  std::string reportPath_;
  ReplacingFile report_;
  ReplacingFiles outputs_;
};

// A still result saved with the run's report: `picture` written beside
// `path` in `format`, then the run committed. `message` names the file that
// failed.
bool saveStill(RunFiles& files, const std::string& path, const Picture& picture, PictureFormat format,
               const std::string& reportText, std::string& message);

}  // namespace quorvel::stack
