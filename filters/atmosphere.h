// Night and old-photo filters.
#pragma once

#include "filters/recolour_step.h"

namespace quorvel {

// (v div 256) * 256: red dropped, green and blue kept in their places.
constexpr ColorValue nightFilter(ColorValue v) { return (v / 256) * 256; }

// v div 256: green to red, blue to green, no blue; the dropped red never rounds.
constexpr ColorValue oldPhotoFilter(ColorValue v) { return v / 256; }

using NightStep = RecolourStep<&nightFilter>;        // menuMy1
using OldPhotoStep = RecolourStep<&oldPhotoFilter>;  // menuO1

}  // namespace quorvel
