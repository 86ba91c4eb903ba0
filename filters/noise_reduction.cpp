#include "filters/noise_reduction.h"
