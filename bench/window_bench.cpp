// The standard averaging of a 1920 x 1080 pair run from the window, with its
// per-row repaint on the offscreen platform, beside the same command run by
// the command-line twin's code with a host that shows nothing; and the
// longest the window handles no event while it loads, scans and saves a
// 12000 x 8000 pair or shows a 12000 x 8000 run-length picture.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "platform/bmp_file.h"
#include "shell/command_table.h"
#include "shell/form1.h"
#include "tests/support/crafted_pictures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

fs::path pairFolder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / ("quorvel-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(f);
    Failure reason;
    writeBmpFile(f / "a.bmp", bench::noisyPicture(1920, 1080, 1), reason);
    writeBmpFile(f / "b.bmp", bench::noisyPicture(1920, 1080, 2), reason);
    return f;
  }();
  return folder;
}

void BM_WindowStandardAveraging(benchmark::State& state) {
  Form1 window(pairFolder());
  window.resize(1920, 1080);
  window.show();
  QApplication::processEvents();
  // Presses OK on the finish message.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Ok)->click();
  });
  answer.start(0);
  for (auto _ : state) window.runMenuItem("menuMxx2");
}
BENCHMARK(BM_WindowStandardAveraging)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwinStandardAveraging(benchmark::State& state) {
  FolderFiles files(pairFolder());
  QuietHost host;
  Surfaces surfaces;
  CommandContext ctx{host, files, surfaces};
  const CommandEntry& entry = *findCommand("menuMxx2");
  for (auto _ : state) benchmark::DoNotOptimize(entry.run(ctx, entry.params));
}
BENCHMARK(BM_TwinStandardAveraging)->Unit(benchmark::kMillisecond)->UseRealTime();

fs::path largeFolderPath() {
  return fs::temp_directory_path() / ("quorvel-window-stall-" + std::to_string(::getpid()));
}

fs::path largeFolder() {
  static const fs::path folder = [] {
    const fs::path f = largeFolderPath();
    fs::create_directories(f);
    Failure reason;
    writeBmpFile(f / "a.bmp", bench::noisyPicture(12000, 8000, 1), reason);
    writeBmpFile(f / "b.bmp", bench::noisyPicture(12000, 8000, 2), reason);
    fs::create_directories(f / "rle");
    const testing::Bytes rle = testing::bmpRle8File(12000, 8000);
    std::ofstream(f / "rle" / "a.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(rle.data()), static_cast<std::streamsize>(rle.size()));
    return f;
  }();
  return folder;
}

// The longest time between two turns of the window's event loop while a
// command runs (the finish message pressed at once): 0 the standard
// averaging of the large pair, saved as a new c.bmp after OK; 1 the
// run-length picture shown (a.bmp); 2 the averaging saved over an earlier
// c.bmp of the same size (the rename frees the earlier file's blocks).
void BM_WindowLongestStall(benchmark::State& state) {
  const bool rle = state.range(0) == 1;
  const fs::path folder = rle ? largeFolder() / "rle" : largeFolder();
  Form1 window(folder);
  window.resize(1280, 800);
  window.show();
  QApplication::processEvents();
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  QTimer turns;
  turns.setTimerType(Qt::PreciseTimer);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Ok)->click();
  });
  std::vector<double> stalls;
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) == 0) fs::remove(folder / "c.bmp");
    if (state.range(0) == 2 && !fs::exists(folder / "c.bmp")) fs::copy_file(folder / "a.bmp", folder / "c.bmp");
    state.ResumeTiming();
    longest = {};
    last = Clock::now();
    turns.start(1);
    window.runMenuItem(rle ? "abmp" : "menuMxx2");
    longest = std::max(longest, Clock::now() - last);
    turns.stop();
    stalls.push_back(std::chrono::duration<double, std::milli>(longest).count());
  }
  state.counters["stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
}
BENCHMARK(BM_WindowLongestStall)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  // Offscreen unless a platform is named (xcb under Xvfb, as a person's window).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(quorvel::pairFolder());
  std::filesystem::remove_all(quorvel::largeFolderPath());
  return 0;
}
