#include "raster/command_frame.h"

#include "raster/messages.h"

namespace quorvel {

std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name) {
  Failure reason;
  if (ctx.files.loadSurface(s, name, reason)) return std::nullopt;
  ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::unreadable, name, reason};
}

std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params) {
  Surfaces& s = ctx.surfaces;
  auto missing = [&](const char* name) {
    ctx.host.showHelp();
    return CommandResult{Outcome::missingSource, name, {}};
  };

  ctx.host.enterImageView();  // F1
  if (!ctx.files.fileExists("a.bmp")) return missing("a.bmp");  // F2
  if (params.sources == Sources::aAndB) {
    if (auto ended = loadOrReport(ctx, s.a, "a.bmp")) return ended;
    if (!ctx.files.fileExists("b.bmp")) return missing("b.bmp");
    if (auto ended = loadOrReport(ctx, s.b, "b.bmp")) return ended;  // F3
    // The base image is b.bmp, just read into surface B: copy it rather than
    // decode the same file again.
    s.result = s.b;
  } else {
    if (auto ended = loadOrReport(ctx, s.a, "a.bmp")) return ended;  // F3
    s.result = s.a;
  }
  ctx.host.resultReloaded();
  ctx.host.hideSources();                       // F4
  ctx.host.setCaption(params.runningCaption);   // F5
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

std::string rowCaption(const FrameHost& host, const Surface& a, RowDisplay display, int rows) {
  std::string text = std::to_string(rows);
  if (display == RowDisplay::rowNumberAndHeight) {
    text += ',';
    text += std::to_string(host.outerHeightTwips(a));
  }
  return text;
}

std::string rowCaption(const CommandContext& ctx, RowDisplay display, int rows) {
  return rowCaption(ctx.host, ctx.surfaces.a, display, rows);
}

}  // namespace quorvel
