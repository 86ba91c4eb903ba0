// Frames moved to another depth sample by sample, exactly: a d-bit v
// becomes v x (2^e - 1) / (2^d - 1) at e bits, rounded half to even (at 8 to
// 16 bits that is v x 257, the bit replication), so full scale stays full
// scale and every step of the source keeps its place.
#pragma once

#include <cstdint>
#include <vector>

#include "video/frame_layout.h"

namespace quorvel::video {

// v from 0 to 2^from - 1 at `to` bits: the table of every value.
std::vector<uint16_t> depthTable(int from, int to);

// Writes `from` (of layout `in`) into `to` (of `out`, the same shape at
// another depth) through `table`; samples above the source's depth index
// the table masked.
void changeDepth(AVFrame& to, const FrameLayout& out, const AVFrame& from, const FrameLayout& in,
                 const std::vector<uint16_t>& table);

}  // namespace quorvel::video
