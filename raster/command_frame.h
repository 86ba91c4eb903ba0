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
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "raster/command.h"
#include "raster/frame_step.h"
#include "raster/pixel_scan.h"
#include "raster/texts.h"

namespace quorvel {

// F1 to F5. Returns the result to end the command with when a source is
// missing or unreadable (having shown the help view or a message).
std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params);

// The opening of a picture step: the running caption first, the sources shown
// outside the window around the loads, imageShown left as it was.
std::optional<CommandResult> openFrameOffscreen(CommandContext& ctx, const FrameParams& params);

// F7 to F9.
CommandResult closeFrame(CommandContext& ctx);

// Loads `name` into `s`; on failure tells the user, puts the caption back and
// returns the result to end the command with.
std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name);

// The caption after `rows` finished rows, for the displays the frame knows.
std::string rowCaption(const CommandContext& ctx, RowDisplay display, int rows);

// Rows finished, `gap`, then the blue, green and red parts of v between single blanks.
std::string partsCaption(int rows, std::string_view gap, ColorValue v);

// F6 for one pixel step: one PixelScan of surface A. Returns false when the
// program is ending.
template <PixelStep Step>
bool scanFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  Surfaces& s = ctx.surfaces;
  PixelTarget target{s.a, s.b, s.result, ctx.host};
  int reach = 0;
  if constexpr (ReachesRows<Step>) reach = Step::kRowReach;
  auto rowDone = [&](int rows) {
    if (params.display == RowDisplay::own) {
      if constexpr (CaptionsRows<Step>) ctx.host.setCaption(step.rowCaption(rows));
    } else if (params.display != RowDisplay::none) {
      ctx.host.setCaption(rowCaption(ctx, params.display, rows));
    }
    return ctx.host.yieldToWindow(rows - 1 - reach, rows - 1 + reach);
  };
  if constexpr (StepsWholeRows<Step>) {
    return PixelScanRows(s.a, [&](int y, const ColorValue* row, int width) { step.row(target, y, row, width); },
                         rowDone);
  } else {
    return PixelScan(s.a, [&](int x, int y, ColorValue v) { step(target, x, y, v); }, rowDone);
  }
}

// A whole command of pixel steps: F1 to F5, one scan per step in order
// (each after its beforeScan), F7 to F9.
template <PixelStep... Steps>
  requires(sizeof...(Steps) > 0)
CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Steps&... steps) {
  if (auto ended = openFrame(ctx, params)) return *ended;
  auto pass = [&]<class Step>(Step& step) {
    if constexpr (PreparesScan<Step>) step.beforeScan(ctx);
    return scanFrame(ctx, params, step);
  };
  if (!(pass(steps) && ...)) return {Outcome::abandoned, {}, {}};
  return closeFrame(ctx);
}

// A whole command of one picture step: the offscreen opening, the step, the
// new picture on the screen, F7 to F9. A failing step is told and saves nothing.
template <PictureStep Step>
CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  if (auto ended = openFrameOffscreen(ctx, params)) return *ended;
  Failure reason;
  if (!step(ctx, reason)) {
    // Saving the base image untouched would pass a failure off as a result.
    ctx.host.showMessage(pictureFailedMessage(params.runningCaption));
    ctx.host.setCaption(kRestCaption);
    return {Outcome::fileFailed, "c.bmp", reason};
  }
  ctx.host.resultReloaded();
  return closeFrame(ctx);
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
  requires((PixelStep<Steps> && ...) || (sizeof...(Steps) == 1 && (PictureStep<Steps> && ...)))
consteval FrameCommand frameCommand(FrameParams params) {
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
