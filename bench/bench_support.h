// Shared pieces of the benchmarks: a folder in memory and test pictures.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "platform/os.h"
#include "raster/frame_host.h"
#include "raster/surface.h"
#include "raster/surface_files.h"

namespace quorvel::bench {

// Large surfaces on huge pages, as in the programs.
inline const bool kLargeBlocksAdvised = (setLargeBlockAdvice(adviseHugePages), true);

// The folder's pictures in memory: loading copies a picture into a surface
// and saving copies the surface back, so the frame still moves every pixel.
class MemoryFolder final : public SurfaceFiles {
 public:
  std::map<std::string, Surface, std::less<>> pictures;

  bool fileExists(std::string_view name) override { return pictures.find(name) != pictures.end(); }
  bool loadSurface(Surface& s, std::string_view name, Failure&) override {
    s = pictures.find(name)->second;
    return true;
  }
  bool saveSurfaceImage(const Surface& s, std::string_view name, Failure&) override {
    pictures[std::string(name)] = s;
    return true;
  }
  bool deleteFile(std::string_view, Failure&) override { return false; }
  bool renameFile(std::string_view, std::string_view, Failure&) override { return false; }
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
