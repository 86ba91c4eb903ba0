#include "shell/file_commands.h"

#include <string>

#include "raster/texts.h"

namespace quorvel {
namespace {

constexpr std::string_view kResult = "c.bmp";

CommandResult stepFailed(CommandContext& ctx, std::string_view file, std::string message, std::string reason) {
  ctx.host.showMessage(message);
  return {Outcome::fileFailed, std::string(file), std::move(reason)};
}

}  // namespace

CommandResult showImageFile(CommandContext& ctx, std::string_view name) {
  if (!ctx.files.fileExists(name)) {
    ctx.host.showHelp();
    return {Outcome::missingSource, std::string(name), {}};
  }
  // Read into a picture of our own first, so that a file that is no picture
  // leaves the view as it was.
  Surface picture;
  std::string reason;
  if (!ctx.files.loadSurface(picture, name, reason)) {
    ctx.host.showMessage(unreadableMessage(name, reason));
    return {Outcome::unreadable, std::string(name), reason};
  }
  ctx.surfaces.result = std::move(picture);
  ctx.host.resultReloaded();
  ctx.host.showResultSurface();
  return {Outcome::done, std::string(name), {}};
}

CommandResult replaceSourceByResult(CommandContext& ctx, std::string_view source, std::string_view backup) {
  SurfaceFiles& files = ctx.files;
  if (!files.fileExists(kResult)) {
    ctx.host.showHelp();
    return {Outcome::missingSource, std::string(kResult), {}};
  }
  if (!ctx.host.askOkCancel(replaceQuestion(source, backup))) return {Outcome::cancelled, {}, {}};

  std::string reason;
  // Without a source there is nothing to back up, and the old backup stays.
  if (files.fileExists(source)) {
    if (files.fileExists(backup) && !files.deleteFile(backup, reason)) {
      return stepFailed(ctx, backup, deleteFailedMessage(backup, reason), reason);
    }
    if (!files.renameFile(source, backup, reason)) {
      return stepFailed(ctx, source, renameFailedMessage(source, backup, reason), reason);
    }
  }
  if (!files.renameFile(kResult, source, reason)) {
    return stepFailed(ctx, kResult, renameFailedMessage(kResult, source, reason), reason);
  }
  ctx.host.showMessage(replacedMessage(source));
  return {Outcome::done, std::string(source), {}};
}

CommandResult showAbmp(CommandContext& ctx, const FrameParams&) { return showImageFile(ctx, "a.bmp"); }
CommandResult showBbmp(CommandContext& ctx, const FrameParams&) { return showImageFile(ctx, "b.bmp"); }
CommandResult showCbmp(CommandContext& ctx, const FrameParams&) { return showImageFile(ctx, "c.bmp"); }
CommandResult replaceAbmp(CommandContext& ctx, const FrameParams&) {
  return replaceSourceByResult(ctx, "a.bmp", "a_bak.bmp");
}
CommandResult replaceBbmp(CommandContext& ctx, const FrameParams&) {
  return replaceSourceByResult(ctx, "b.bmp", "b_bak.bmp");
}

}  // namespace quorvel
