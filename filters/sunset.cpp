#include "filters/sunset.h"
