// What both fuzz targets hold of a read, besides the sanitizers' checks: a
// loaded picture is within the limit and has every pixel written (fresh
// memory is filled with 0xBE bytes, which no colour value holds); a refusal
// gives a reason and leaves the surface as it was.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "raster/failure.h"
#include "raster/surface.h"

inline void checkRead(bool loaded, const quorvel::Surface& out, const quorvel::Surface& before,
                      const quorvel::Failure& reason, size_t pixelLimit) {
  if (loaded) {
    if (out.empty() || out.pixelCount() > pixelLimit) std::abort();
    for (int y = 0; y < out.height(); ++y) {
      const quorvel::ColorValue* row = out.row(y);
      for (int x = 0; x < out.width(); ++x) {
        if (row[x] < 0 || row[x] > quorvel::kWhite) std::abort();
      }
    }
  } else if (!reason.failed() || !(out == before)) {
    std::abort();
  }
}
