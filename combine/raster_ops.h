// Combining a.bmp and b.bmp bit by bit with one block transfer: a.bmp is the
// source, b.bmp standing in the result surface the destination.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/block_transfer.h"
#include "raster/command_frame.h"

namespace quorvel {

// Shows `captionText` before any file is looked at, loads a.bmp and b.bmp as
// the frame does, combines them with the raster operation `ropCode` and
// saves c.bmp. No scan and no row display; imageShown is left as it was.
// Told instead of the finish message when the block transfer fails; c.bmp
// is then not written.
inline std::string rasterFailedMessage(std::string_view captionText) {
  return std::string(captionText) + " に失敗しました。\rc.bmp は保存しません。";
}

CommandResult rasterCombine(CommandContext& ctx, std::string_view captionText, uint32_t ropCode);

// A table routine: the row's running caption is the caption text.
template <uint32_t kRop>
CommandResult rasterCombineCommand(CommandContext& ctx, const FrameParams& params) {
  return rasterCombine(ctx, params.runningCaption, kRop);
}

}  // namespace quorvel
