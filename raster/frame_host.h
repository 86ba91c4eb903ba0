// What a running command asks of the program that hosts it: the window, or
// the command-line twin, or a test.
#pragma once

#include <string>
#include <string_view>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel {

class FrameHost {
 public:
  virtual ~FrameHost() = default;

  virtual void setCaption(std::string_view text) = 0;
  // A failure's reason as the user reads it; a kind without a text of the
  // host's language falls back on the English one.
  virtual std::string reasonText(const Failure& reason) const { return englishText(reason); }
  // A modal box with an OK button only; lines are separated by "\r".
  virtual void showMessage(std::string_view text) = 0;
  // A modal box with OK and Cancel; true for OK.
  virtual bool askOkCancel(std::string_view text) = 0;
  // The help view: hides the surfaces, shows the help text, clears imageShown.
  virtual void showHelp() = 0;

  // Sets imageShown, hides the help box and shows the result surface.
  virtual void enterImageView() = 0;
  // Hides the help box and shows the result surface; imageShown stays.
  virtual void showResultSurface() = 0;
  // Hides surfaces A and B and puts the result surface at the top-left corner.
  virtual void hideSources() = 0;
  // Shows surfaces A and B outside the visible part of the window and puts
  // the result surface at the top-left corner.
  virtual void placeSourcesOffscreen() = 0;
  // The result surface took a new picture (and maybe a new size).
  virtual void resultReloaded() = 0;

  // Rows firstRow..lastRow of the result surface were written: put them on
  // the screen and let the window handle its waiting events once. Returns
  // false when the program is ending, so the command must stop at once.
  virtual bool yieldToWindow(int firstRow, int lastRow) = 0;
  // The same yield while a source loads, before there are rows to show:
  // the window handles its waiting events once. False when the program is
  // ending, so the load must stop at once.
  virtual bool yieldWhileLoading() { return !programEnding(); }

  // True where the host shows the surfaces and so needs them whole; a host
  // that shows none lets the frame hold only the rows a scan reaches.
  virtual bool showsSurfaces() const { return true; }

  // True once the user has closed the window: a running command stops and
  // writes nothing.
  virtual bool programEnding() const { return false; }

  // A surface's outer width and height as the window measures them, in twips.
  virtual int outerWidthTwips(const Surface& s) const { return s.width() * kTwipsPerPixel; }
  virtual int outerHeightTwips(const Surface& s) const { return s.height() * kTwipsPerPixel; }

  static constexpr int kTwipsPerPixel = 15;
};

// A host that shows nothing and answers every question with OK, for runs no
// one watches (a band of a scan, a benchmark); override what is to be kept.
class QuietHost : public FrameHost {
 public:
  void setCaption(std::string_view) override {}
  void showMessage(std::string_view) override {}
  bool askOkCancel(std::string_view) override { return true; }
  void showHelp() override {}
  void enterImageView() override {}
  void showResultSurface() override {}
  void hideSources() override {}
  void placeSourcesOffscreen() override {}
  void resultReloaded() override {}
  bool yieldToWindow(int, int) override { return true; }
};

}  // namespace quorvel
