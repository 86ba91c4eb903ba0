// Averaging for compositing: where a.bmp is pure black, b.bmp shows through.
// Each step is its plain twin's with the black test switched on, so the two
// write the same pixels everywhere else.
#pragma once

#include "combine/averaging.h"
#include "combine/fast_averaging.h"

namespace quorvel {

// menuMy4, twin of menuMy3.
using BlackIgnoringFastStep = WholeValueAveragingStep<meanTruncated, BlackPixels::keepBase>;
// menuM5G, twin of menuMxx2: the same split, the same one-time size notice
// (unlike menuM5's BlackKeepingWhiteOutsideBStep).
using BlackIgnoringStandardStep = ChannelAveragingStep<BlackPixels::keepBase, OutsideB::previousTexts>;
// menuM5Gs, twin of menuMx1.
using BlackIgnoringFastSimpleStep = WholeValueAveragingStep<meanWhole, BlackPixels::keepBase>;

}  // namespace quorvel
