// The standard averaging of a 1920 x 1080 pair run from the window, with its
// per-row repaint on the offscreen platform, beside the same command run by
// the command-line twin's code with a host that shows nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>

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

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(quorvel::pairFolder());
  return 0;
}
