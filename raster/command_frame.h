// The command frame: the fixed sequence every scanning command runs in.
//
//   F1 image view   F2 source tests   F3 loads   F4 hide sources
//   F5 running caption   F6 scan   F7 finish message   F8 save c.bmp
//   F9 caption "Quorvel"
#pragma once

#include <optional>
#include <string>

#include "raster/command.h"
#include "raster/band_scan.h"
#include "raster/row_scan.h"

namespace quorvel {

// F1 to F5. Returns the result to end the command with when a source is
// missing or unreadable (having shown the help view or a message). Given
// `rows`, and a host that shows no surfaces, the sources are opened for
// reading in rows instead of loaded, the surfaces take only the pictures'
// sizes, and c.bmp is begun for writing in rows.
std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params,
                                       RowPictures* rows = nullptr);

// F7 to F9; with `rows` open, c.bmp, written during the scan, takes its name.
CommandResult closeFrame(CommandContext& ctx, RowPictures* rows = nullptr);

// After a scan in rows: a source row that could not be read is told as an
// unreadable source would have been, and c.bmp is dropped.
std::optional<CommandResult> rowReadFailure(CommandContext& ctx, RowPictures& rows);

// Loads `name` into `s`; on failure tells the user, puts the caption back and
// returns the result to end the command with.
std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name);

// The caption after `rows` finished rows, for the displays the frame knows.
std::string rowCaption(const CommandContext& ctx, RowDisplay display, int rows);

// F6: one PixelScan with `step`, in bands across the cores (see
// scanWholeInBands). A step type may declare
//   std::string rowCaption(int rows) const      for RowDisplay::own;
//   static constexpr int kRowReach              rows above and below y it writes;
//   static constexpr int kReadReach             rows above and below y it reads;
//   void row(PixelTarget&, int y, const ColorValue* row, int width)
//                                               a whole row at once, writing exactly
//                                               what the pixel form would.
// Returns false when the program is ending.
template <class Step>
bool scanFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  return scanWholeInBands(ctx.host, ctx.surfaces, params, step);
}

// A whole scanning command: one scan for each pass, in order, each pass a
// step of its own reading the unchanged surface A; the result surface
// carries from one pass to the next. A step type may also declare
//   void beforeScan(CommandContext&)   run between F5 and F6.
template <class... Steps>
CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Steps&... passes) {
  RowPictures rows;
  if (auto ended = openFrame(ctx, params, &rows)) return *ended;
  (
      [&] {
        if constexpr (requires { passes.beforeScan(ctx); }) passes.beforeScan(ctx);
      }(),
      ...);
  if (rows.active()) {
    if (!scanRowsInBands(ctx.host, ctx.surfaces, rows, params, passes...)) {
      if (rows.result) rows.result->abandon();
      return {Outcome::abandoned, {}, {}};
    }
    if (auto ended = rowReadFailure(ctx, rows)) return *ended;
  } else if (!(scanFrame(ctx, params, passes) && ...)) {
    return {Outcome::abandoned, {}, {}};
  }
  return closeFrame(ctx, &rows);
}

// The routine of a plain scanning command: a fresh step for each run.
template <class Step>
CommandResult scanCommand(CommandContext& ctx, const FrameParams& params) {
  Step step{};
  return runFrame(ctx, params, step);
}

}  // namespace quorvel
