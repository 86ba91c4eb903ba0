/*
 * Turns an exception from a command's routine into an ordinary CommandResult. A routine that
 * returns normally passes its own result straight through. Each handler picks a result and a
 * reason, and all of them share the closing steps: box, caption, return.
 */
#include "shell/caught_run.h"

#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "raster/texts.h"

namespace quorvel {

CommandResult runCaught(const CommandEntry& entry, CommandContext& ctx) {
  // Filled in before the try, so the bad_alloc handler already has its result and only asks for
  // the wording.
  CommandResult result{Outcome::noMemory, {}, failureOf(FailureKind::notEnoughMemory)};
  std::string reason;
  try {
    return entry.run(ctx, entry.params);
  } catch (const std::bad_alloc&) {
    reason = ctx.host.reasonText(result.reason);
  } catch (const std::filesystem::filesystem_error& e) {
    // The file or folder and the system's reason.
    result = {Outcome::fileFailed, e.path1().string(), systemFailure(e.code().value())};
    reason = ctx.host.reasonText(result.reason);
    if (!result.file.empty()) reason = result.file + "\r" + reason;
  } catch (const std::exception& e) {
    result = {Outcome::internalError, {}, {}};
    reason = std::string(kInternalErrorPrefix) + e.what();
  } catch (...) {
    result = {Outcome::internalError, {}, {}};
    reason = std::string(kInternalErrorPrefix) + "an unknown exception";
  }
  ctx.host.showMessage(stoppedMessage(reason));
  ctx.host.setCaption(kRestCaption);
  return result;
}

}  // namespace quorvel
