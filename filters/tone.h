// Monotone, binarisation, negative and the rounded shift.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
