// Wide-range noise reduction within one image.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
