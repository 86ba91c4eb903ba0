// A command of the program: its frame parameters and the routine that runs it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "raster/failure.h"
#include "raster/frame_host.h"
#include "raster/surface.h"
#include "raster/surface_files.h"

namespace quorvel {

enum class Sources { aOnly, aAndB };

// What the caption shows after each scanned row.
enum class RowDisplay {
  none,                // the running caption stays
  rowNumber,           // rows finished so far
  rowNumberAndHeight,  // rows finished, ",", Picture1's outer height in twips
  own,                 // the step's rowCaption(rows)
};

struct FrameParams {
  Sources sources = Sources::aOnly;
  std::string_view runningCaption;
  RowDisplay display = RowDisplay::none;
};

// Everything a command works on.
struct CommandContext {
  FrameHost& host;
  SurfaceFiles& files;
  Surfaces& surfaces;
};

enum class Outcome {
  saved,          // c.bmp was written
  done,           // finished without writing c.bmp (file commands)
  missingSource,  // a source was missing: the help view is up
  cancelled,      // the user said no
  unreadable,     // a source exists but could not be read
  fileFailed,     // c.bmp could not be written, or a file step failed
  noMemory,       // memory for a picture ran short; c.bmp was not written
  internalError,  // the routine threw; c.bmp was not written
  abandoned,      // the program is ending
};

// What a failed command was doing, for a report in words of one's own.
// The step that failed; locking: the folder stayed held by another
// program's replacement past the wait, so no file step was taken.
enum class FailedStep { none, writing, deleting, renaming, combining, locking };

struct CommandResult {
  CommandResult(Outcome o = Outcome::done, std::string f = {}, Failure r = {}, FailedStep s = FailedStep::none,
                std::string to = {})
      : outcome(o), file(std::move(f)), reason(r), step(s), renamedTo(std::move(to)) {}

  Outcome outcome = Outcome::done;
  std::string file;  // the file concerned, where there is one
  Failure reason;    // why it failed, where it did
  FailedStep step = FailedStep::none;
  std::string renamedTo;  // the new name, for FailedStep::renaming
};

using CommandRoutine = CommandResult (*)(CommandContext&, const FrameParams&);

// A command as the frame runs it: its parameters and its routine.
struct FrameCommand {
  FrameParams params;
  CommandRoutine run = nullptr;
};

}  // namespace quorvel
