// Writes a capture-like pair a.bmp and b.bmp of the given size into a folder,
// for timing whole runs: make-bench-pair FOLDER WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "platform/bmp_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make-bench-pair FOLDER WIDTH HEIGHT\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  std::filesystem::create_directories(folder);
  quorvel::Failure reason;
  for (auto [name, seed] : {std::pair{"a.bmp", 1u}, std::pair{"b.bmp", 2u}}) {
    if (!quorvel::writeBmpFile(folder / name, quorvel::bench::noisyPicture(width, height, seed), reason)) {
      std::fprintf(stderr, "make-bench-pair: %s: %s\n", name, englishText(reason).c_str());
      return 3;
    }
  }
  return 0;
}
