#include "shell/file_commands.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "raster/texts.h"

namespace quorvel {
namespace {

constexpr std::string_view kResult = "c.bmp";

struct StepFailure {
  std::string_view file;
  std::string_view to;  // the new name, for a renaming
  Failure reason;
  bool deleting;
};

// The file steps of a replacement, under the folder's lock.
std::optional<StepFailure> replaceSteps(SurfaceFiles& files, std::string_view source, std::string_view backup) {
  Failure reason;
  // c.bmp was there before the question; a replacement that came first may
  // have taken it since, and then nothing is touched.
  if (!files.fileExists(kResult)) return StepFailure{kResult, source, systemFailure(ENOENT), false};
  // Without a source there is nothing to back up, and the old backup stays.
  if (files.fileExists(source)) {
    if (files.fileExists(backup) && !files.deleteFile(backup, reason)) return StepFailure{backup, {}, reason, true};
    if (!files.renameFile(source, backup, reason)) return StepFailure{source, backup, reason, false};
  }
  if (!files.renameFile(kResult, source, reason)) return StepFailure{kResult, source, reason, false};
  return std::nullopt;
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
  if (!ctx.files.loadSurfaceYielding(picture, name, reason, [&] { return ctx.host.yieldWhileLoading(); })) {
    if (!reason.failed()) return {Outcome::abandoned, {}, {}};  // the program is ending
    ctx.host.showMessage(unreadableMessage(name, ctx.host.reasonText(reason)));
    return {Outcome::unreadable, std::string(name), reason};
  }
  ctx.surfaces.result = std::move(picture);
  ctx.host.resultReloaded();
  ctx.host.showResultSurface();
  return {Outcome::done, std::string(name), {}};
}

CommandResult replaceSourceByResult(CommandContext& ctx, std::string_view source, std::string_view backup) {
  if (!ctx.files.fileExists(kResult)) {
    ctx.host.showHelp();
    return {Outcome::missingSource, std::string(kResult), {}};
  }
  if (!ctx.host.askOkCancel(replaceQuestion(source, backup))) return {Outcome::cancelled, {}, {}};
  std::optional<StepFailure> failed;
  Failure lockFailure;
  {
    // Another program's replacement may run in the same folder: the tests and
    // steps happen under the folder's lock, so none acts on what the other has
    // just changed (deleting the backup it just made, say). No box is shown
    // while it is held.
    const std::unique_ptr<FolderLock> lock = ctx.files.lockFolder(lockFailure);
    if (lock) failed = replaceSteps(ctx.files, source, backup);
  }
  if (lockFailure.failed()) {
    // Told as what it is: no file was touched, nothing failed to be renamed.
    ctx.host.showMessage(replaceBlockedMessage(source, ctx.host.reasonText(lockFailure)));
    return {Outcome::fileFailed, std::string(source), lockFailure, FailedStep::locking};
  }
  if (failed) {
    const std::string reason = ctx.host.reasonText(failed->reason);
    ctx.host.showMessage(failed->deleting ? deleteFailedMessage(failed->file, reason)
                                          : renameFailedMessage(failed->file, failed->to, reason));
    return {Outcome::fileFailed, std::string(failed->file), failed->reason,
            failed->deleting ? FailedStep::deleting : FailedStep::renaming, std::string(failed->to)};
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
