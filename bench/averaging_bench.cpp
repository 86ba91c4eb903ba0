// The standard averaging on a 4000 x 3000 pair: the step and scan alone, the
// whole command on pictures in memory, and the whole command on BMP files.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "bench_support.h"
#include "combine/averaging.h"
#include "platform/bmp_file.h"
#include "platform/folder_files.h"
#include "shell/command_table.h"

namespace quorvel {
namespace {

// Times the command entry menuMxx2 in three ways on the same pair of seeded noise pictures. The
// first benchmark calls scanFrame directly on surfaces filled beforehand. The other two share
// runWholeCommand, which goes through the entry's own run function, and differ only in the
// SurfaceFiles they pass: a map in memory or a temporary folder.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

bench::MemoryFolder capturePair() {
  bench::MemoryFolder folder;
  // Fixed seeds repeat the same pictures on every run, while two different seeds keep the noise of
  // a and b apart.
  folder.pictures["a.bmp"] = bench::noisyPicture(kWidth, kHeight, 1);
  folder.pictures["b.bmp"] = bench::noisyPicture(kWidth, kHeight, 2);
  return folder;
}

void BM_StandardAveragingStepAndScan(benchmark::State& state) {
  bench::MemoryFolder files = capturePair();
  QuietHost host;
  // The third surface starts as a copy of b.bmp, so it has the full size before the scan.
  Surfaces surfaces{files.pictures["a.bmp"], files.pictures["b.bmp"], files.pictures["b.bmp"]};
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) {
    // A fresh step for each iteration, so nothing accumulated in one scan reaches the next.
    StandardAveragingStep step{};
    benchmark::DoNotOptimize(scanFrame(ctx, entry.params, step));
    benchmark::ClobberMemory();
  }
  // Items are pixels: 4000 * 3000 = 12,000,000 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_StandardAveragingStepAndScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole command, frame included, on the pictures `files` holds.
void runWholeCommand(benchmark::State& state, SurfaceFiles& files) {
  QuietHost host;
  // Outlives the loop, so later iterations start with whatever surfaces the previous run left.
  Surfaces surfaces;
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) benchmark::DoNotOptimize(entry.run(ctx, entry.params));
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_StandardAveragingInMemory(benchmark::State& state) {
  bench::MemoryFolder files = capturePair();
  runWholeCommand(state, files);
}
BENCHMARK(BM_StandardAveragingInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StandardAveragingFiles(benchmark::State& state) {
  // The process id keeps benchmarks running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  Failure reason;
  writeBmpFile(folder / "a.bmp", bench::noisyPicture(kWidth, kHeight, 1), reason);
  writeBmpFile(folder / "b.bmp", bench::noisyPicture(kWidth, kHeight, 2), reason);
  FolderFiles files(folder);
  runWholeCommand(state, files);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StandardAveragingFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
