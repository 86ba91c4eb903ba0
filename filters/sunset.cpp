/*
 * Builds the posterisation's row caption, converting the stored red input to output.
 */
#include "filters/sunset.h"

namespace quorvel {

std::string PosteriseStep::rowCaption(int rows) const {
  return std::to_string(rows) + "  " + std::to_string(posterRed(lastRed));
}

}  // namespace quorvel
