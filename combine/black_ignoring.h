// Averaging that leaves b.bmp where a.bmp is pure black.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
