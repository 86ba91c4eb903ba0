// Writes COUNT capture-like stills capture-1.bmp ... of one photograph,
// scaled to WIDTH x HEIGHT, each with its own noise and a shift of up to
// three pixels, for timing whole runs of `quorvel-cli stack`; with
// `dropouts`, 3 % of each capture's rows also carry a near-white streak of
// 8 to 120 pixels (of a 600-pixel-wide picture, scaled to WIDTH):
//   make-bench-stack PHOTO.bmp FOLDER WIDTH HEIGHT COUNT [dropouts]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/bmp_file.h"

int main(int argc, char** argv) {
  const bool dropouts = argc == 7 && std::string(argv[6]) == "dropouts";
  if (argc != 6 && !dropouts) {
    std::fputs("usage: make-bench-stack PHOTO.bmp FOLDER WIDTH HEIGHT COUNT [dropouts]\n", stderr);
    return 2;
  }
  using namespace quorvel;
  Surface photo;
  Failure reason;
  if (!readBmpFile(argv[1], photo, reason)) {
    std::fprintf(stderr, "make-bench-stack: %s: %s\n", argv[1], englishText(reason).c_str());
    return 3;
  }
  const std::filesystem::path folder = argv[2];
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]), count = std::atoi(argv[5]);
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::mt19937 random(static_cast<uint32_t>(i + 1));
    std::uniform_int_distribution<int> noise(-12, 12);
    const int dx = i == 0 ? 0 : static_cast<int>(random() % 7) - 3;
    const int dy = i == 0 ? 0 : static_cast<int>(random() % 7) - 3;
    Surface s = Surface::uninitialized(width, height);
    for (int y = 0; y < height; ++y) {
      const int py = std::clamp((y - dy) * photo.height() / height, 0, photo.height() - 1);
      for (int x = 0; x < width; ++x) {
        const int px = std::clamp((x - dx) * photo.width() / width, 0, photo.width() - 1);
        const ColorValue v = photo.row(py)[px];
        auto channel = [&](int shift) { return std::clamp(((v >> shift) & 0xFF) + noise(random), 0, 255); };
        s.row(y)[x] = channel(0) + 256 * channel(8) + 65536 * channel(16);
      }
    }
    for (int y = 0; dropouts && y < height; ++y) {
      if (random() % 100 >= 3) continue;
      const int length = static_cast<int>((8 + random() % 113) * static_cast<uint32_t>(width) / 600);
      const int x0 = static_cast<int>(random() % static_cast<uint32_t>(std::max(1, width - length)));
      for (int x = x0; x < std::min(width, x0 + length); ++x) {
        const int v = 225 + static_cast<int>(random() % 31);
        s.row(y)[x] = v + 256 * v + 65536 * v;
      }
    }
    const std::string name = "capture-" + std::to_string(i + 1) + ".bmp";
    if (!writeBmpFile(folder / name, s, reason)) {
      std::fprintf(stderr, "make-bench-stack: %s: %s\n", name.c_str(), englishText(reason).c_str());
      return 3;
    }
    std::printf("%s: shift %d %d\n", name.c_str(), dx, dy);
  }
  return 0;
}
