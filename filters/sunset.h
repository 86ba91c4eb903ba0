// Sunset filters and the three-level posterisation.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
