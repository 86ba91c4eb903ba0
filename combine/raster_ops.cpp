#include "combine/raster_ops.h"

#include "raster/messages.h"

namespace quorvel {

CommandResult rasterCombine(CommandContext& ctx, std::string_view captionText, uint32_t ropCode) {
  FrameHost& host = ctx.host;
  Surfaces& s = ctx.surfaces;
  auto missing = [&](const char* name) {
    host.showHelp();  // the caption keeps the caption text
    return CommandResult{Outcome::missingSource, name, {}};
  };

  host.setCaption(captionText);
  host.placeSourcesOffscreen();
  if (!ctx.files.fileExists("a.bmp")) return missing("a.bmp");
  if (auto ended = loadOrReport(ctx, s.a, "a.bmp")) return *ended;
  if (!ctx.files.fileExists("b.bmp")) return missing("b.bmp");
  if (auto ended = loadOrReport(ctx, s.b, "b.bmp")) return *ended;
  // The destination is b.bmp, just read into surface B.
  s.result = s.b;
  host.resultReloaded();
  host.placeSourcesOffscreen();
  host.showResultSurface();

  // The outer size in twips exceeds the image's size in pixels; the transfer
  // clips it to the result image.
  const int width = host.outerWidthTwips(s.result);
  const int height = host.outerHeightTwips(s.result);
  if (!bitBlt(s.result, 0, 0, width, height, s.a, 0, 0, ropCode)) {
    // Saving b.bmp untouched as if combined would pass a failure off as a result.
    host.showMessage(rasterFailedMessage(captionText));
    host.setCaption(kRestCaption);
    return {Outcome::fileFailed, "c.bmp", failureOf(FailureKind::rasterOperationFailed)};
  }
  host.resultReloaded();
  return closeFrame(ctx);
}

}  // namespace quorvel
