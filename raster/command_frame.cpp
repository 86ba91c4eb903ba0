#include "raster/command_frame.h"

#include <algorithm>
#include <new>

#include "raster/texts.h"

namespace quorvel {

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

// Copies a whole surface a block of rows at a time (1 Mi pixels), yielding
// between the blocks as a load does. False when memory is short or the program is ending
// (`ending` says which); `to` is left as it was.
bool copyYielding(FrameHost& host, Surface& to, const Surface& from, bool& ending) {
  constexpr long long kBlockPixels = 1 << 20;
  Surface copy;
  try {
    copy = Surface::uninitialized(from.width(), from.height());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int width = from.width(), height = from.height();
  const int rowsPerBlock = static_cast<int>(std::max<long long>(1, kBlockPixels / std::max(width, 1)));
  for (int first = 0; first < height; first += rowsPerBlock) {
    const int end = std::min(height, first + rowsPerBlock);
    std::copy_n(from.row(first), static_cast<size_t>(end - first) * static_cast<size_t>(width), copy.row(first));
    if (end < height && !host.yieldWhileLoading()) {
      ending = true;
      return false;
    }
  }
  to = std::move(copy);
  return true;
}

// Makes the result surface a copy of `base`; when memory is short, tells the
// user, puts the caption back and returns the result to end the command with.
// A whole picture is copied in blocks with the loads' yields.
std::optional<CommandResult> copyOrReport(CommandContext& ctx, const Surface& base) {
  bool ending = false;
  if (ctx.host.showsSurfaces() && base.holdsAll() && !base.empty()) {
    if (copyYielding(ctx.host, ctx.surfaces.result, base, ending)) return std::nullopt;
    if (ending) return CommandResult{Outcome::abandoned, {}, {}};
  } else if (ctx.surfaces.result.copyFrom(base)) {
    return std::nullopt;
  }
  const Failure reason = failureOf(FailureKind::notEnoughMemory);
  ctx.host.showMessage(ctx.host.reasonText(reason));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::noMemory, {}, reason};
}

// F2 and F3: the source tests and the loads, sources first, then the base
// image (b.bmp for two sources, else a.bmp) into the result surface. Given
// `rows` and a host that shows no surfaces, the sources are opened in rows
// and c.bmp is begun.
std::optional<CommandResult> loadSources(CommandContext& ctx, Sources sources, RowPictures* rows) {
  Surfaces& s = ctx.surfaces;
  auto missing = [&](const char* name) {
    ctx.host.showHelp();  // the caption keeps what it had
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
  std::unique_ptr<RowSource> a, b;
  if (!ctx.files.fileExists("a.bmp")) return missing("a.bmp");
  if (auto ended = open(a, s.a, "a.bmp")) return ended;
  if (sources == Sources::aAndB) {
    if (!ctx.files.fileExists("b.bmp")) return missing("b.bmp");
    if (auto ended = open(b, s.b, "b.bmp")) return ended;
  }
  // The base image was just read into a surface (in rows, only its size):
  // copy it rather than decode the same file again.
  if (auto ended = copyOrReport(ctx, sources == Sources::aAndB ? s.b : s.a)) return ended;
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
  return std::nullopt;
}

}  // namespace

std::optional<CommandResult> loadOrReport(CommandContext& ctx, Surface& s, const char* name) {
  Failure reason;
  if (ctx.files.loadSurfaceYielding(s, name, reason, [&] { return ctx.host.yieldWhileLoading(); })) return std::nullopt;
  if (!reason.failed()) return CommandResult{Outcome::abandoned, {}, {}};  // the program is ending
  ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
  ctx.host.setCaption(kRestCaption);
  return CommandResult{Outcome::unreadable, name, reason};
}

std::optional<CommandResult> openFrame(CommandContext& ctx, const FrameParams& params, RowPictures* rows) {
  ctx.host.enterImageView();                                              // F1
  if (auto ended = loadSources(ctx, params.sources, rows)) return ended;  // F2, F3
  ctx.host.hideSources();                                                 // F4
  ctx.host.setCaption(params.runningCaption);                             // F5
  return std::nullopt;
}

std::optional<CommandResult> openFrameOffscreen(CommandContext& ctx, const FrameParams& params, RowPictures* rows) {
  ctx.host.setCaption(params.runningCaption);
  ctx.host.placeSourcesOffscreen();
  if (auto ended = loadSources(ctx, params.sources, rows)) return ended;
  ctx.host.placeSourcesOffscreen();
  ctx.host.showResultSurface();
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
    // Written during the scan: c.bmp takes its name now.
    reason = rows->resultFailure;
    if (rows->result && !reason.failed()) {
      saved = rows->result->commit(reason);
    } else if (rows->result) {
      rows->result->abandon();
    }
  } else {
    // F8, the window handling its events meanwhile: closing it stops the save.
    saved = ctx.files.saveSurfaceImageYielding(ctx.surfaces.result, "c.bmp", reason,
                                               [&] { return ctx.host.yieldWhileLoading(); });
    if (!saved && !reason.failed()) return {Outcome::abandoned, {}, {}};
  }
  if (!saved) {
    ctx.host.showMessage(unwritableMessage("c.bmp", ctx.host.reasonText(reason)));
    result = {Outcome::fileFailed, "c.bmp", reason, FailedStep::writing, {}};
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
