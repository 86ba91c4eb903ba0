#include "filters/channels.h"
