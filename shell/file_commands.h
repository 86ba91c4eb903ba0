// The file commands: show a.bmp, b.bmp or c.bmp, and make c.bmp a new source.
#pragma once

#include "raster/command.h"

namespace quorvel {

}  // namespace quorvel
