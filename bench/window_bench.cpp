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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "platform/bmp_file.h"
#include "shell/command_table.h"
#include "shell/form1.h"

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

void putLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An 8-bit run-length BMP of grey bands: runs of 16 pixels whose shade
// changes along the row and down the picture.
void writeRlePicture(const fs::path& path, int width, int height) {
  std::vector<uint8_t> data;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 16) {
      data.push_back(static_cast<uint8_t>(std::min(16, width - x)));
      data.push_back(static_cast<uint8_t>((x / 16 + y / 8) & 255));
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  std::vector<uint8_t> head = {'B', 'M'};
  const uint32_t pixelOffset = 14 + 40 + 256 * 4;
  putLittleEndian(head, pixelOffset + static_cast<uint32_t>(data.size()), 4);
  putLittleEndian(head, 0, 4);
  putLittleEndian(head, pixelOffset, 4);
  for (const uint32_t field : {40u, uint32_t(width), uint32_t(height)}) putLittleEndian(head, field, 4);
  putLittleEndian(head, 1, 2);  // planes
  putLittleEndian(head, 8, 2);  // bits per pixel
  for (const uint32_t field : {1u, uint32_t(data.size()), 2835u, 2835u, 256u, 0u}) putLittleEndian(head, field, 4);
  for (uint32_t i = 0; i < 256; ++i) putLittleEndian(head, i * 0x010101u, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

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
    writeRlePicture(f / "rle" / "a.bmp", 12000, 8000);
    return f;
  }();
  return folder;
}

// The longest time between two turns of the window's event loop while a
// command runs (the finish message pressed at once): 0 the standard
// averaging of the large pair, saved as c.bmp after OK; 1 the run-length
// picture shown (a.bmp).
void BM_WindowLongestStall(benchmark::State& state) {
  const bool rle = state.range(0) == 1;
  Form1 window(rle ? largeFolder() / "rle" : largeFolder());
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
BENCHMARK(BM_WindowLongestStall)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
