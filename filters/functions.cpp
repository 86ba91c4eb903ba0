#include "filters/functions.h"
