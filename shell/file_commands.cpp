#include "shell/file_commands.h"

#include <string>

#include "raster/messages.h"

namespace quorvel {
namespace {

constexpr std::string_view kResult = "c.bmp";

std::string replaceQuestion(std::string_view source, std::string_view backup) {
  const std::string s(source);
  return s + "をc.bmpで置き換えます。\r\r現在の " + s + "は、一時的に " + std::string(backup) +
         "にコピーされ、\r次回、このコマンド実行した時に消去されます。";
}

std::string replacedText(std::string_view source) { return std::string(source) + "をc.bmpで置き換えました。"; }

std::string deleteFailedMessage(std::string_view file, std::string_view reason) {
  return std::string(file) + " を削除できませんでした。\r" + std::string(reason);
}

std::string renameFailedMessage(std::string_view from, std::string_view to, std::string_view reason) {
  return std::string(from) + " の名前を " + std::string(to) + " に変更できませんでした。\r" + std::string(reason);
}

CommandResult stepFailed(CommandContext& ctx, std::string_view file, std::string message, Failure reason) {
  ctx.host.showMessage(message);
  return {Outcome::fileFailed, std::string(file), reason};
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
  Failure reason;
  if (!ctx.files.loadSurface(picture, name, reason)) {
    ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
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

  Failure reason;
  // Without a source there is nothing to back up, and the old backup stays.
  if (files.fileExists(source)) {
    if (files.fileExists(backup) && !files.deleteFile(backup, reason)) {
      return stepFailed(ctx, backup, deleteFailedMessage(backup, ctx.host.reasonText(reason)), reason);
    }
    if (!files.renameFile(source, backup, reason)) {
      return stepFailed(ctx, source, renameFailedMessage(source, backup, ctx.host.reasonText(reason)), reason);
    }
  }
  if (!files.renameFile(kResult, source, reason)) {
    return stepFailed(ctx, kResult, renameFailedMessage(kResult, source, ctx.host.reasonText(reason)), reason);
  }
  ctx.host.showMessage(replacedText(source));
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
