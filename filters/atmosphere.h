// Night and old-photo filters.
#pragma once

#include "raster/command_frame.h"

namespace quorvel {

}  // namespace quorvel
