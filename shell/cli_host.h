// The command-line twin's host: a trace on standard output in place of the
// window's caption, boxes and help view, and a progress bar on a terminal.
#pragma once

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/progress_bar.h"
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
  // Questions are asked on `err` and answered on `in`.
  CliHost(const Surfaces& surfaces, CliOptions options, std::FILE* out = stdout, std::istream& in = std::cin,
          std::FILE* err = stderr)
      : surfaces_(surfaces), options_(options), out_(out), in_(in), err_(err), bar_(options.progress, err) {}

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
  // Nothing is shown, so the frame holds only the rows a scan reaches.
  bool showsSurfaces() const override { return false; }

  // Clears the progress bar and flushes the trace.
  void finish();

  // The text of the last box shown, which tells a failure where there was one.
  const std::string& lastMessage() const { return lastMessage_; }

 private:
  void traceLine(std::string_view kind, std::string_view text);

  const Surfaces& surfaces_;
  CliOptions options_;
  std::FILE* out_;
  std::istream& in_;
  std::FILE* err_;
  std::string lastMessage_;
  ProgressBar bar_;
};

}  // namespace quorvel
