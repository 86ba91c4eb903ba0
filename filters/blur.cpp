#include "filters/blur.h"
