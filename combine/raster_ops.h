// Combining a.bmp and b.bmp bit by bit with a block transfer.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
