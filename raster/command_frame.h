// The command frame: the fixed sequence every image command runs in.
//
//   F1 image view   F2 source tests   F3 loads   F4 hide sources
//   F5 running caption   F6 scan   F7 finish message   F8 save c.bmp
//   F9 caption "Quorvel"
//
// A command is its frame parameters and its steps. Pixel steps make F6 one
// scan each, in order (several passes over the same surface A). A picture
// step replaces F6 by one call on the whole picture, and the opening then
// shows the sources outside the window instead of hiding them.
//
// Where the host shows the surfaces (the window) they hold the whole
// pictures and each scan runs over them in bands across the cores. Where it
// shows none (the command-line twin) the surfaces hold only the rows a band
// reaches: the sources are read and c.bmp is written a band of rows at a
// time, every pass of a band run before its rows are written.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "raster/band_scan.h"
#include "raster/command.h"
#include "raster/frame_step.h"
#include "raster/pixel_scan.h"
#include "raster/row_scan.h"
#include "raster/texts.h"

namespace quorvel {

// F1 to F5. Returns the result to end the command with when a source is
// missing or unreadable (having shown the help view or a message). Given
// `rows`, and a host that shows no surfaces, the sources are opened for
// reading in rows instead of loaded, the surfaces take only the pictures'
// sizes, and c.bmp is begun for writing in rows.
std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params, RowPictures* rows = nullptr);

// The opening of a picture step: the running caption first, the sources shown
// outside the window around the loads, imageShown left as it was.
std::optional<CommandResult> openFrameOffscreen(CommandContext& ctx, const FrameParams& params,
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

// Rows finished, `gap`, then the blue, green and red parts of v between single blanks.
std::string partsCaption(int rows, std::string_view gap, ColorValue v);

// F6 for one pixel step on whole surfaces: one PixelScan of surface A, in
// bands across the cores. Returns false when the program is ending.
template <PixelStep Step>
bool scanFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  return scanWholeInBands(ctx.host, ctx.surfaces, params, step);
}

// A whole command of pixel steps: F1 to F5, one scan per step in order
// (each after its beforeScan), F7 to F9. In rows, every pass's beforeScan
// runs before the one sweep that makes all passes.
template <PixelStep... Steps>
requires(sizeof...(Steps) > 0) CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Steps&... steps) {
  RowPictures rows;
  if (auto ended = openFrame(ctx, params, &rows)) return *ended;
  if (rows.active()) {
    auto prepare = [&]<class Step>(Step& step) {
      if constexpr (PreparesScan<Step>) step.beforeScan(ctx);
    };
    (prepare(steps), ...);
    if (!scanRowsInBands(ctx.host, ctx.surfaces, rows, params, steps...)) {
      if (rows.result) rows.result->abandon();
      return {Outcome::abandoned, {}, {}};
    }
    if (auto ended = rowReadFailure(ctx, rows)) return *ended;
    return closeFrame(ctx, &rows);
  }
  auto pass = [&]<class Step>(Step& step) {
    if constexpr (PreparesScan<Step>) step.beforeScan(ctx);
    return scanFrame(ctx, params, step);
  };
  if (!(pass(steps) && ...)) return {Outcome::abandoned, {}, {}};
  return closeFrame(ctx);
}

// A whole command of one picture step: the offscreen opening, the step, the
// new picture on the screen, F7 to F9. A failing step is told and saves
// nothing. In rows, the step runs on each band's rows as on a picture.
template <PictureStep Step>
CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  RowPictures rows;
  if (auto ended = openFrameOffscreen(ctx, params, &rows)) return *ended;
  Failure reason;
  const bool made = rows.active() ? stepRowsInBands(ctx, rows, step, reason) : step(ctx, reason);
  if (!made) {
    if (rows.result) rows.result->abandon();
    // Saving the base image untouched would pass a failure off as a result.
    ctx.host.showMessage(pictureFailedMessage(params.runningCaption));
    ctx.host.setCaption(kRestCaption);
    return {Outcome::fileFailed, "c.bmp", reason, FailedStep::combining, {}};
  }
  if (auto ended = rowReadFailure(ctx, rows)) return *ended;
  ctx.host.resultReloaded();
  return closeFrame(ctx, &rows);
}

// The routine of a command: fresh steps for each run.
template <class... Steps>
CommandResult frameRoutine(CommandContext& ctx, const FrameParams& params) {
  std::tuple<Steps...> steps{};
  return std::apply([&](Steps&... each) { return runFrame(ctx, params, each...); }, steps);
}

// A table row's parameters and routine, checked at compile time: the display
// `own` goes with steps that all caption their rows and no other display
// does; a picture step has no row display.
template <class... Steps>
requires((PixelStep<Steps> && ...) || (sizeof...(Steps) == 1 && (PictureStep<Steps> && ...))) consteval FrameCommand
    frameCommand(FrameParams params) {
  if constexpr ((PictureStep<Steps> && ...)) {
    if (params.display != RowDisplay::none) frame_row_errors::pictureStepHasNoRowDisplay();
  } else if (params.display == RowDisplay::own) {
    if (!(CaptionsRows<Steps> && ...)) frame_row_errors::ownRowDisplayNeedsRowCaptionInEveryPass();
  } else if ((CaptionsRows<Steps> || ...)) {
    frame_row_errors::rowCaptionIsShownOnlyWithRowDisplayOwn();
  }
  return {params, &frameRoutine<Steps...>};
}

}  // namespace quorvel
