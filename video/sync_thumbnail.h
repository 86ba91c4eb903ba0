// What frame sync compares: a capture's thumbnails made independent of what
// the playback machine changes. Each thumbnail's level is taken off
// (brightness drops out), its contrast scaled by the machine's gain against
// the first capture (found once for the whole capture: one frame's own
// contrast is too noisy a measure, and a fade must stay a fade), the picture
// moved by the machine's offset against the first capture, so that the same
// scene frame gives the same thumbnail whatever machine played it. (Not
// smoothed: that would spread a dropout streak over cells the distance can
// no longer leave out.)
#pragma once

#include <span>

#include "video/capture_reader.h"

namespace quorvel::video {

// A picture offset in thumbnail cells.
struct CellShift {
  float x = 0.0f;
  float y = 0.0f;
};

// The thumbnail as frame sync compares it, moved by `shift` (its picture
// shows at +shift what the reference shows at 0), its contrast times `gain`.
Thumbnail matchingThumbnail(const Thumbnail& raw, CellShift shift, float gain = 1.0f);

// How much more contrast the reference's thumbnails have than the moving
// ones' (raw, pair by pair).
float estimateGain(std::span<const Thumbnail* const> reference, std::span<const Thumbnail* const> moving);

// A matching thumbnail smoothed further and halved each way: a picture
// offset of a cell or so barely changes it, so a start offset can be found
// before the picture's.
Thumbnail blurredThumbnail(const Thumbnail& matching);

// A raw thumbnail's inside as coarse blocks of 8 x 6 cells, each the mean
// of its cells, a cell a dropout streak lit (brighter than the middle of
// the cells one and two above and below by some levels) taken as that
// middle: what a frame's change against the capture's own frames is
// measured on. A streak is a line, so it lights one cell row; a mean keeps
// the noise low where a median would follow the scene's gradient.
std::vector<float> changeBlocks(const Thumbnail& raw);

// Mean difference of two matching thumbnails over their inside (the edges
// take the offset's black and the head-switching band), the largest tenth
// of the cells' differences left out so that dropout streaks do not count.
float matchDistance(const Thumbnail& a, const Thumbnail& b);

// The offset that best lays `moving[k]` over `reference[k]` for every k at
// once (raw thumbnails), searched on finer and finer grids around `start`,
// to an eighth of a cell, within +-3 cells.
CellShift estimateCellShift(std::span<const Thumbnail* const> reference, std::span<const Thumbnail* const> moving,
                            CellShift start, float gain);

}  // namespace quorvel::video
