// The command frame: the fixed sequence every scanning command runs in.
//
//   F1 image view   F2 source tests   F3 loads   F4 hide sources
//   F5 running caption   F6 scan   F7 finish message   F8 save c.bmp
//   F9 caption "Quorvel"
#pragma once

#include <optional>
#include <string>

#include "raster/command.h"
#include "raster/pixel_scan.h"

namespace quorvel {

// What a per-pixel step may touch.
struct PixelTarget {
  const Surface& a;
  const Surface& b;
  Surface& result;
  FrameHost& host;
};

// F1 to F5. Returns the result to end the command with when a source is
// missing or unreadable (having shown the help view or a message).
std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params);

// F7 to F9.
CommandResult closeFrame(CommandContext& ctx);

// Loads `name` into `s`; on failure tells the user, puts the caption back and
// returns the result to end the command with.
std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name);

// Makes the result surface a copy of `base` (surface A or B); when memory is
// short, tells the user, puts the caption back and returns the result to end
// the command with.
std::optional<CommandResult> copyOrReport(CommandContext& ctx, const Surface& base);

// The caption after `rows` finished rows, for the displays the frame knows.
std::string rowCaption(const CommandContext& ctx, RowDisplay display, int rows);

// F6: one PixelScan with `step`. A step type may declare
//   std::string rowCaption(int rows) const      for RowDisplay::own;
//   static constexpr int kRowReach              rows above and below y it writes;
//   void row(PixelTarget&, int y, const ColorValue* row, int width)
//                                               a whole row at once, writing exactly
//                                               what the pixel form would.
// Returns false when the program is ending.
template <class Step>
bool scanFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  Surfaces& s = ctx.surfaces;
  PixelTarget target{s.a, s.b, s.result, ctx.host};
  int reach = 0;
  if constexpr (requires { Step::kRowReach; }) reach = Step::kRowReach;
  auto rowDone = [&](int rows) {
    if (params.display == RowDisplay::own) {
      if constexpr (requires { step.rowCaption(rows); }) ctx.host.setCaption(step.rowCaption(rows));
    } else if (params.display != RowDisplay::none) {
      ctx.host.setCaption(rowCaption(ctx, params.display, rows));
    }
    return ctx.host.yieldToWindow(rows - 1 - reach, rows - 1 + reach);
  };
  if constexpr (requires(const ColorValue* row) { step.row(target, 0, row, 0); }) {
    return PixelScanRows(s.a, [&](int y, const ColorValue* row, int width) { step.row(target, y, row, width); },
                         rowDone);
  } else {
    return PixelScan(s.a, [&](int x, int y, ColorValue v) { step(target, x, y, v); }, rowDone);
  }
}

// A whole scanning command. A step type may also declare
//   void beforeScan(CommandContext&)   run between F5 and F6.
template <class Step>
CommandResult runFrame(CommandContext& ctx, const FrameParams& params, Step& step) {
  if (auto ended = openFrame(ctx, params)) return *ended;
  if constexpr (requires { step.beforeScan(ctx); }) step.beforeScan(ctx);
  if (!scanFrame(ctx, params, step)) return {Outcome::abandoned, {}, {}};
  return closeFrame(ctx);
}

// The routine of a plain scanning command: a fresh step for each run.
template <class Step>
CommandResult scanCommand(CommandContext& ctx, const FrameParams& params) {
  Step step{};
  return runFrame(ctx, params, step);
}

}  // namespace quorvel
