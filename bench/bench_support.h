// Shared pieces of the benchmarks: a host that shows nothing and test pictures.
#pragma once

#include <algorithm>
#include <random>

#include "raster/frame_host.h"
#include "raster/surface.h"

namespace quorvel::bench {

class SilentHost final : public FrameHost {
 public:
  void setCaption(std::string_view) override {}
  void showMessage(std::string_view) override {}
  bool askOkCancel(std::string_view) override { return true; }
  void showHelp() override {}
  void enterImageView() override {}
  void showResultSurface() override {}
  void hideSources() override {}
  void placeSourcesOffscreen() override {}
  void resultReloaded() override {}
  bool yieldToWindow(int, int) override { return true; }
};

// A capture-like picture: a smooth gradient with noise, so no branch of a
// step is always taken.
inline Surface noisyPicture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  Surface s = Surface::uninitialized(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto channel = [&](int base) { return std::clamp(base + noise(random), 0, 255); };
      s.row(y)[x] = channel(x * 255 / width) + 256 * channel(y * 255 / height) + 65536 * channel(128);
    }
  }
  return s;
}

}  // namespace quorvel::bench
