// Small pictures for the stack's tests, written and read as the files hold
// them: pixels of channels() samples side by side, row after row.
#pragma once

#include <random>
#include <vector>

#include "stack/picture.h"

namespace quorvel::stack::test_pictures {

// Turns flat lists of samples into pictures and pictures back into such lists, in one shared
// order: row by row, the channels of a pixel side by side. What goes in through pictureOf
// therefore comes out of samplesOf unchanged, as long as each value fits the depth. The list must
// hold width × height × channels values.
inline Picture pictureOf(int width, int height, int channels, int depth, const std::vector<int>& samples) {
  Picture p = Picture::allocate(width, height, channels, depth);
  const size_t rowSamples = static_cast<size_t>(width) * channels;
  for (int y = 0; y < height; ++y) {
    // With width 4 and 3 channels a row is 12 samples, so row 2 starts at sample 24.
    const auto first = samples.begin() + static_cast<ptrdiff_t>(y * rowSamples);
    if (depth == 8) {
      const std::vector<uint8_t> row(first, first + static_cast<ptrdiff_t>(rowSamples));
      p.putRow(y, row.data(), channels);
    } else {
      const std::vector<uint16_t> row(first, first + static_cast<ptrdiff_t>(rowSamples));
      p.putRow(y, row.data(), channels);
    }
  }
  return p;
}

inline std::vector<int> samplesOf(const Picture& p) {
  std::vector<int> v;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      for (int c = 0; c < p.channels(); ++c) v.push_back(p.plane(c).sample(x, y));
    }
  }
  return v;
}

inline Picture randomPicture(int width, int height, int channels, int depth, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> samples(static_cast<size_t>(width) * height * channels);
  // The mask keeps samples within the depth's range.
  for (int& s : samples) s = static_cast<int>(random() & (depth == 8 ? 0xFF : 0xFFFF));
  return pictureOf(width, height, channels, depth, samples);
}

}  // namespace quorvel::stack::test_pictures
