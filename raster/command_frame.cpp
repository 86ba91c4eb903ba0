#include "raster/command_frame.h"

#include "raster/texts.h"

namespace quorvel {

namespace {

// Makes the result surface a copy of `base`; when memory is short, tells the
// user, puts the caption back and returns the result to end the command with.
std::optional<CommandResult> copyOrReport(CommandContext& ctx, const Surface& base) {
  if (ctx.surfaces.result.copyFrom(base)) return std::nullopt;
  const Failure reason = failureOf(FailureKind::notEnoughMemory);
  ctx.host.showMessage(ctx.host.reasonText(reason));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::noMemory, {}, reason};
}

// F2 and F3: the source tests and the loads, sources first, then the base
// image (b.bmp for two sources, else a.bmp) into the result surface.
std::optional<CommandResult> loadSources(CommandContext& ctx, Sources sources) {
  Surfaces& s = ctx.surfaces;
  auto missing = [&](const char* name) {
    ctx.host.showHelp();  // the caption keeps what it had
    return CommandResult{Outcome::missingSource, name, {}};
  };
  if (!ctx.files.fileExists("a.bmp")) return missing("a.bmp");
  if (auto ended = loadOrReport(ctx, s.a, "a.bmp")) return ended;
  if (sources == Sources::aAndB) {
    if (!ctx.files.fileExists("b.bmp")) return missing("b.bmp");
    if (auto ended = loadOrReport(ctx, s.b, "b.bmp")) return ended;
  }
  // The base image was just read into a surface: copy it rather than
  // decode the same file again.
  if (auto ended = copyOrReport(ctx, sources == Sources::aAndB ? s.b : s.a)) return ended;
  ctx.host.resultReloaded();
  return std::nullopt;
}

}  // namespace

std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name) {
  Failure reason;
  if (ctx.files.loadSurface(s, name, reason)) return std::nullopt;
  ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::unreadable, name, reason};
}

std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params) {
  ctx.host.enterImageView();                                        // F1
  if (auto ended = loadSources(ctx, params.sources)) return ended;  // F2, F3
  ctx.host.hideSources();                                           // F4
  ctx.host.setCaption(params.runningCaption);                       // F5
  return std::nullopt;
}

std::optional<CommandResult> openFrameOffscreen(CommandContext& ctx, const FrameParams& params) {
  ctx.host.setCaption(params.runningCaption);
  ctx.host.placeSourcesOffscreen();
  if (auto ended = loadSources(ctx, params.sources)) return ended;
  ctx.host.placeSourcesOffscreen();
  ctx.host.showResultSurface();
  return std::nullopt;
}

CommandResult closeFrame(CommandContext& ctx) {
  ctx.host.showMessage(kFinishMessage);  // F7
  if (ctx.host.programEnding()) return {Outcome::abandoned, {}, {}};
  Failure reason;
  CommandResult result{Outcome::saved, "c.bmp", {}};
  if (!ctx.files.saveSurfaceImage(ctx.surfaces.result, "c.bmp", reason)) {  // F8
    ctx.host.showMessage(unwritableMessage("c.bmp", ctx.host.reasonText(reason)));
    result = {Outcome::fileFailed, "c.bmp", reason};
  }
  ctx.host.setCaption(kRestCaption);  // F9
  return result;
}

std::string rowCaption(const CommandContext& ctx, RowDisplay display, int rows) {
  std::string text = std::to_string(rows);
  if (display == RowDisplay::rowNumberAndHeight) {
    text += ',';
    text += std::to_string(ctx.host.outerHeightTwips(ctx.surfaces.a));
  }
  return text;
}

std::string partsCaption(int rows, std::string_view gap, ColorValue v) {
  std::string text = std::to_string(rows);
  text += gap;
  text += std::to_string(bluePart(v));
  text += ' ';
  text += std::to_string(greenPart(v));
  text += ' ';
  text += std::to_string(redPart(v));
  return text;
}

}  // namespace quorvel
