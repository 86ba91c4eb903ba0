// Whole commands as the command-line twin runs them, frame included, on a
// 4000 × 3000 picture: menuMz4 (two scans of 13 reads each) against menuMxx2.
#include <algorithm>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "shell/cli_host.h"
#include "shell/command_table.h"

namespace {

using namespace quorvel;

// A photograph-like picture: smooth gradients with some noise, so that the
// edge tests neither all fire at once nor all run to the end.
Surface picture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Surface s = Surface::blank(width, height);
  auto channel = [&](int base) { return std::clamp(base + noise(random), 0, 255); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s.row(y)[x] = composeColor(channel(x * 255 / width), channel(y * 255 / height), channel((x + y) % 256));
    }
  }
  return s;
}

void runCommand(benchmark::State& state, const char* name) {
  const CommandEntry& entry = *findCommand(name);
  bench::MemoryFolder folder;
  folder.pictures["a.bmp"] = picture(4000, 3000, 1);
  folder.pictures["b.bmp"] = picture(4000, 3000, 2);
  Surfaces surfaces;
  CliHost host(surfaces, CliOptions{});
  CommandContext ctx{host, folder, surfaces};
  for (auto _ : state) {
    const CommandResult result = entry.run(ctx, entry.params);
    if (result.outcome != Outcome::saved) state.SkipWithError("the command did not save c.bmp");
    benchmark::DoNotOptimize(folder.pictures["c.bmp"].row(0));
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void BM_NoiseReduction_menuMz4(benchmark::State& state) { runCommand(state, "menuMz4"); }
void BM_Averaging_menuMxx2(benchmark::State& state) { runCommand(state, "menuMxx2"); }

BENCHMARK(BM_NoiseReduction_menuMz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Averaging_menuMxx2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
