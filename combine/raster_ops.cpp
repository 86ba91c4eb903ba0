#include "combine/raster_ops.h"
