#include "filters/atmosphere.h"
