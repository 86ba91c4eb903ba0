#include "filters/tone.h"
