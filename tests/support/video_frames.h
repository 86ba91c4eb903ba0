// Frames of video captures for the tests: the sample photographs the
// synthetic captures pan over, every frame of a capture as the reader gives
// it, and the comparison of two frames plane by plane.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "video/capture_reader.h"

namespace quorvel::video {

inline Surface samplePhoto(const char* name) {
  Surface s;
  Failure reason;
  EXPECT_TRUE(readBmpFile(std::filesystem::path(QUORVEL_SAMPLES) / name, s, reason)) << englishText(reason);
  return s;
}

// Scene frames first..last with `drop` left out and `repeat` shown twice.
inline std::vector<int> timeline(int first, int last, int drop = INT32_MIN, int repeat = INT32_MIN) {
  std::vector<int> scenes;
  for (int s = first; s <= last; ++s) {
    if (s == drop) continue;
    scenes.push_back(s);
    if (s == repeat) scenes.push_back(s);
  }
  return scenes;
}

inline std::vector<FramePtr> readAll(const std::string& path) {
  std::string reason;
  std::unique_ptr<CaptureReader> reader = CaptureReader::open(path, reason);
  EXPECT_TRUE(reader) << reason;
  std::vector<FramePtr> frames;
  DecodedFrame f;
  while (reader && reader->next(f, reason)) frames.push_back(std::move(f.frame));
  EXPECT_EQ(reason, "");
  return frames;
}

inline bool samePlanes(const AVFrame& a, const AVFrame& b, const FrameLayout& layout) {
  const int bytes = layout.bits > 8 ? 2 : 1;
  for (int p = 0; p < layout.planes; ++p) {
    for (int y = 0; y < layout.height[p]; ++y) {
      if (std::memcmp(a.data[p] + static_cast<ptrdiff_t>(y) * a.linesize[p],
                      b.data[p] + static_cast<ptrdiff_t>(y) * b.linesize[p],
                      static_cast<size_t>(layout.width[p]) * bytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace quorvel::video
