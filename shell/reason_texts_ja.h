// The reasons of failed reads, writes and file steps in Japanese, as the
// window's boxes give them.
#pragma once

#include <string>

#include "raster/failure.h"

namespace quorvel {

// The Japanese text of `reason`; a kind or a system error that has none yet
// gives the English text, so a box never goes without its reason.
std::string japaneseReasonText(const Failure& reason);

}  // namespace quorvel
