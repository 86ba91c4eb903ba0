#include "shell/file_commands.h"
