// Reading and writing a 4000 x 3000 24-bit capture, the program's usual files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bmp_file.h"

namespace quorvel {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

Surface capture() {
  std::mt19937 random(7);
  Surface s = Surface::uninitialized(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) s.row(y)[x] = static_cast<ColorValue>(random() & 0xFFFFFF);
  }
  return s;
}

// A folder of its own for the benchmark's files, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    path = std::filesystem::temp_directory_path() / ("quorvel-bmp-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(got);
  return bytes;
}

void BM_Decode24BottomUp(benchmark::State& state) {
  Folder folder;
  Failure reason;
  writeBmpFile(folder.path / "c.bmp", capture(), reason);
  const std::vector<uint8_t> bytes = fileBytes(folder.path / "c.bmp");
  for (auto _ : state) {
    Surface s;
    if (!decodeBmp(bytes.data(), bytes.size(), s, reason)) state.SkipWithError(englishText(reason).c_str());
    benchmark::DoNotOptimize(s.row(0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Decode24BottomUp)->Unit(benchmark::kMillisecond);

// From the page cache: the read into one buffer and the decode.
void BM_ReadFile24(benchmark::State& state) {
  Folder folder;
  Failure reason;
  writeBmpFile(folder.path / "a.bmp", capture(), reason);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(folder.path / "a.bmp"));
  for (auto _ : state) {
    Surface s;
    if (!readBmpFile(folder.path / "a.bmp", s, reason)) state.SkipWithError(englishText(reason).c_str());
    benchmark::DoNotOptimize(s.row(0));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadFile24)->Unit(benchmark::kMillisecond);

// Writing c.bmp: the temporary file, its flush to the disk and the rename.
void BM_WriteFile24(benchmark::State& state) {
  Folder folder;
  const Surface s = capture();
  Failure reason;
  for (auto _ : state) {
    if (!writeBmpFile(folder.path / "c.bmp", s, reason)) state.SkipWithError(englishText(reason).c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(folder.path / "c.bmp")));
}
BENCHMARK(BM_WriteFile24)->Unit(benchmark::kMillisecond);

// The floor of any decode: a fresh surface of the same size, every pixel written.
void BM_FreshSurfaceFilled(benchmark::State& state) {
  for (auto _ : state) {
    Surface s = Surface::blank(kWidth, kHeight);
    benchmark::DoNotOptimize(s.row(0));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}
BENCHMARK(BM_FreshSurfaceFilled)->Unit(benchmark::kMillisecond);

// The copy the decode is measured against: the same bytes moved once.
void BM_MemoryCopy(benchmark::State& state) {
  const std::vector<uint8_t> from(size_t{kWidth} * kHeight * 3, 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
