// Horizontal blur.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
