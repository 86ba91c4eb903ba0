#include "combine/black_ignoring.h"
