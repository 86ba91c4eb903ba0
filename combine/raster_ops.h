// Combining a.bmp and b.bmp bit by bit with one block transfer: a.bmp is the
// source, b.bmp standing in the result surface the destination.
#pragma once

#include <cstdint>
#include <string>

#include "platform/block_transfer.h"
#include "raster/command_frame.h"

namespace quorvel {

// The picture step of the three commands: the result surface combined with
// surface A by the raster operation kRop. Their frame opens with the running
// caption (the caption text), shows the sources outside the window and leaves
// imageShown as it was; there is no scan and no row display.
template <uint32_t kRop>
struct BlockTransferStep {
  bool operator()(CommandContext& ctx, Failure& reason) const {
    Surfaces& s = ctx.surfaces;
    // The outer size in twips exceeds the image's size in pixels; the
    // transfer clips it to the result image.
    const int width = ctx.host.outerWidthTwips(s.result);
    const int height = ctx.host.outerHeightTwips(s.result);
    if (bitBlt(s.result, 0, 0, width, height, s.a, 0, 0, kRop)) return true;
    reason = failureOf(FailureKind::rasterOperationFailed);
    return false;
  }
};

using SrcAndStep = BlockTransferStep<kSrcAnd>;        // menuMxx1
using SrcEraseStep = BlockTransferStep<kSrcErase>;    // menuBitBltSRCERASE
using SrcInvertStep = BlockTransferStep<kSrcInvert>;  // menuBitBltSRCINVERT

}  // namespace quorvel
