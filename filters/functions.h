// Function filters: sine, cosine, tangent, arc tangent, logarithm, exponential.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
