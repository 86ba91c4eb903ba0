// The command-line twin's host: a trace on standard output in place of the
// window's caption, boxes and help view, and a progress bar on a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "raster/frame_host.h"

namespace quorvel {

struct CliOptions {
  bool trace = false;        // caption, message and help lines on `out`
  bool assumeYes = false;    // answer OK/Cancel questions with OK
  bool interactive = false;  // questions may be asked on the terminal
  bool progress = false;     // draw a progress bar on standard error
};

class CliHost final : public FrameHost {
 public:
  CliHost(const Surfaces& surfaces, CliOptions options, std::FILE* out = stdout)
      : surfaces_(surfaces), options_(options), out_(out) {}

  void setCaption(std::string_view text) override;
  void showMessage(std::string_view text) override;
  bool askOkCancel(std::string_view text) override;
  void showHelp() override;
  void enterImageView() override {}
  void showResultSurface() override {}
  void hideSources() override {}
  void placeSourcesOffscreen() override {}
  void resultReloaded() override {}
  bool yieldToWindow(int firstRow, int lastRow) override;

  // Clears the progress bar and flushes the trace.
  void finish();

 private:
  void traceLine(std::string_view kind, std::string_view text);

  const Surfaces& surfaces_;
  CliOptions options_;
  std::FILE* out_;
  int shownPercent_ = -1;
};

}  // namespace quorvel
