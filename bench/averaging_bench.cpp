// The standard averaging on a 4000 x 3000 pair: the step and scan alone, the
// whole command on pictures in memory, and the whole command on BMP files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "bench_support.h"
#include "combine/averaging.h"
#include "platform/bmp_file.h"
#include "platform/folder_files.h"
#include "shell/command_table.h"

namespace quorvel {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Pictures held in memory: loading and saving are copies.
class MemoryPair final : public SurfaceFiles {
 public:
  Surface a = bench::noisyPicture(kWidth, kHeight, 1);
  Surface b = bench::noisyPicture(kWidth, kHeight, 2);
  Surface c;
  bool fileExists(std::string_view) override { return true; }
  bool loadSurface(Surface& s, std::string_view name, std::string&) override {
    s = name == "a.bmp" ? a : b;
    return true;
  }
  bool saveSurfaceImage(const Surface& s, std::string_view, std::string&) override {
    c = s;
    return true;
  }
  bool deleteFile(std::string_view, std::string&) override { return false; }
  bool renameFile(std::string_view, std::string_view, std::string&) override { return false; }
};

void BM_StandardAveragingStepAndScan(benchmark::State& state) {
  MemoryPair files;
  bench::SilentHost host;
  Surfaces surfaces{files.a, files.b, files.b};
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) {
    StandardAveragingStep step{};
    benchmark::DoNotOptimize(scanFrame(ctx, entry.params, step));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_StandardAveragingStepAndScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StandardAveragingInMemory(benchmark::State& state) {
  MemoryPair files;
  bench::SilentHost host;
  Surfaces surfaces;
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) benchmark::DoNotOptimize(entry.run(ctx, entry.params));
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_StandardAveragingInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StandardAveragingFiles(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string reason;
  writeBmpFile(folder / "a.bmp", bench::noisyPicture(kWidth, kHeight, 1), reason);
  writeBmpFile(folder / "b.bmp", bench::noisyPicture(kWidth, kHeight, 2), reason);
  FolderFiles files(folder);
  bench::SilentHost host;
  Surfaces surfaces;
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) benchmark::DoNotOptimize(entry.run(ctx, entry.params));
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StandardAveragingFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
