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

namespace quorvel {

// F1 to F5. Returns the result to end the command with when a source is
// missing or unreadable (having shown the help view or a message).
std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params);

// F7 to F9.
CommandResult closeFrame(CommandContext& ctx);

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
