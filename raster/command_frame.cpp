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

namespace {

// Opens `name` for reading in rows into `source`, giving `s` the picture's
// size; on failure tells the user as loadOrReport does. Leaves `source` null
// and the frame on whole surfaces where the folder reads whole pictures only.
std::optional<CommandResult> openRowsOrReport(CommandContext& ctx, std::unique_ptr<RowSource>& source, Surface& s,
                                              const char* name) {
  Failure reason;
  source = ctx.files.openRows(name, reason);
  if (source) {
    s = Surface::window(source->width(), source->height(), 0);
    return std::nullopt;
  }
  if (!reason.failed()) return std::nullopt;
  ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::unreadable, name, reason};
}

}  // namespace

std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params, RowPictures* rows) {
  Surfaces& s = ctx.surfaces;
  auto missing = [&](const char* name) {
    ctx.host.showHelp();
    return CommandResult{Outcome::missingSource, name, {}};
  };
  const bool inRows = rows && !ctx.host.showsSurfaces();
  auto open = [&](std::unique_ptr<RowSource>& source, Surface& surface, const char* name) {
    if (inRows) {
      if (auto ended = openRowsOrReport(ctx, source, surface, name)) return ended;
      if (source) return std::optional<CommandResult>();
    }
    return loadOrReport(ctx, surface, name);
  };

  ctx.host.enterImageView();  // F1
  if (!ctx.files.fileExists("a.bmp")) return missing("a.bmp");  // F2
  std::unique_ptr<RowSource> a, b;
  if (params.sources == Sources::aAndB) {
    if (auto ended = open(a, s.a, "a.bmp")) return ended;
    if (!ctx.files.fileExists("b.bmp")) return missing("b.bmp");
    if (auto ended = open(b, s.b, "b.bmp")) return ended;  // F3
    // The base image is b.bmp, just read into surface B: copy it rather than
    // decode the same file again.
    s.result = s.b;
  } else {
    if (auto ended = open(a, s.a, "a.bmp")) return ended;  // F3
    s.result = s.a;
  }
  if (a) {
    rows->a = std::move(a);
    rows->b = std::move(b);
    // Begun now so that the scan can write its rows; a failure is told where
    // the save would have told it.
    Failure reason;
    rows->result = ctx.files.createRows("c.bmp", s.result.width(), s.result.height(), reason);
    if (!rows->result) rows->resultFailure = reason;
  }
  ctx.host.resultReloaded();
  ctx.host.hideSources();                       // F4
  ctx.host.setCaption(params.runningCaption);   // F5
  return std::nullopt;
}

std::optional<CommandResult> rowReadFailure(CommandContext& ctx, RowPictures& rows) {
  if (!rows.readFailure.failed()) return std::nullopt;
  if (rows.result) rows.result->abandon();
  const char* name = rows.readFailureFile;
  ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(rows.readFailure)));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::unreadable, name, rows.readFailure};
}

CommandResult closeFrame(CommandContext& ctx, RowPictures* rows) {
  ctx.host.showMessage(kFinishMessage);  // F7
  const bool inRows = rows && rows->active();
  if (ctx.host.programEnding()) {
    if (inRows && rows->result) rows->result->abandon();
    return {Outcome::abandoned, {}, {}};
  }
  Failure reason;
  CommandResult result{Outcome::saved, "c.bmp", {}};
  bool saved = false;
  if (inRows) {
    reason = rows->resultFailure;
    if (rows->result && !reason.failed()) {
      saved = rows->result->commit(reason);
    } else if (rows->result) {
      rows->result->abandon();
    }
  } else {
    saved = ctx.files.saveSurfaceImage(ctx.surfaces.result, "c.bmp", reason);  // F8
  }
  if (!saved) {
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
