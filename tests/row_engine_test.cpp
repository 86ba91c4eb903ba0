// The scan in bands across the cores, and the twin's scan that holds only
// the rows a band reaches, held to the whole-surface scan in one band (the
// plain row-by-row walk): the same c.bmp and the same captions, boxes and
// yields for every image command, on pictures from 1 x 1 to a few hundred
// rows, sources of different sizes, and band counts from 1 to more than the
// rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/bmp_file.h"
#include "platform/folder_files.h"
#include "raster/row_bands.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::randomSurface;

// Sets the band plan for the scope of a test case.
class PlanScope {
 public:
  // The current plan is copied before the new one is set, because bandPlan() hands out a reference
  // to shared state and the old values would otherwise be lost.
  explicit PlanScope(BandPlan plan) : saved_(bandPlan()) { bandPlan() = plan; }
  // The destructor also runs when a failed ASSERT leaves the test early, so one failing case does
  // not pass its thread and band counts on to the next.
  ~PlanScope() { bandPlan() = saved_; }

 private:
  BandPlan saved_;
};

// An entry is taken when it has a run function, needs no window and has a caption to show while it
// runs. The list holds addresses of table entries, not copies, so the table has to outlive the
// tests made from it.
std::vector<const CommandEntry*> imageCommands() {
  std::vector<const CommandEntry*> out;
  for (const CommandEntry& entry : commandTable()) {
    if (entry.run && !entry.needsWindow && !entry.params.runningCaption.empty()) out.push_back(&entry);
  }
  return out;
}

// Random colours with black here and there, for the black-ignoring commands.
Surface capture(int width, int height, uint32_t seed) {
  Surface s = randomSurface(width, height, seed);
  for (int y = 0; y < height; ++y) {
    // Every fifth pixel of a row is black, and the first one moves a column further on each row,
    // modulo 5: with seed 1, row 0 starts at x = 1, row 3 at 4 and row 4 at 0. A picture narrower
    // than five columns has rows without black.
    for (int x = (y + seed) % 5; x < width; x += 5) s.row(y)[x] = 0;
  }
  return s;
}

// What one run leaves to compare. c keeps its default value when the command wrote no c.bmp.
struct CommandOutput {
  CommandResult result;
  std::vector<std::string> events;
  Surface c;
};

// Runs the command on pictures held in memory. The file side and the host are told about rows
// through separate switches, which have to be set to opposite values: inRows on one, wholeSurfaces
// on the other.
CommandOutput runInMemory(const CommandEntry& entry, const Surface& a, const Surface& b, bool inRows) {
  testing::CommandRun r;
  r.files.pictures["a.bmp"] = a;
  r.files.pictures["b.bmp"] = b;
  r.files.inRows = inRows;
  r.host.wholeSurfaces = !inRows;
  CommandOutput out;
  out.result = r.run(entry);
  out.events = r.host.events;
  // Looked up with count() first, since operator[] would insert an empty picture and hide that
  // nothing was written.
  if (r.files.pictures.count("c.bmp")) out.c = r.files.pictures["c.bmp"];
  return out;
}

// The surfaces are compared inside EXPECT_TRUE, so a mismatch prints the label in `what` and not
// two whole pictures. The events are compared in order, captions, boxes and yields together.
void expectSame(const CommandOutput& expected, const CommandOutput& got, const std::string& what) {
  EXPECT_EQ(got.result.outcome, expected.result.outcome) << what;
  EXPECT_EQ(got.events, expected.events) << what;
  EXPECT_TRUE(got.c == expected.c) << what;
}

class EveryCommand : public ::testing::TestWithParam<const CommandEntry*> {};

// The expected output comes from one whole-surface run on one thread in one band. It is then
// compared with 12 runs per size, six plans times whole or in rows, so a difference points at the
// banding or at the row source.
TEST_P(EveryCommand, BandsAndRowsMakeWhatOneBandMakes) {
  const CommandEntry& entry = *GetParam();
  struct Sizes {
    int aw, ah, bw, bh;
  };
  // Same sizes, a.bmp beyond b.bmp, b.bmp beyond a.bmp, and each way in one direction only.
  const Sizes sizes[] = {{1, 1, 1, 1},     {1, 1, 3, 2},       {3, 2, 1, 1},         {7, 5, 5, 7},
                         {37, 23, 41, 19}, {64, 300, 64, 300}, {300, 120, 250, 161}, {5, 257, 6, 255}};
  // Band counts from one to more than the rows, on one worker and on several.
  const BandPlan plans[] = {{1, 0}, {4, 0}, {3, 1}, {4, 2}, {4, 7}, {2, 1000}};
  // The seeds count up from 1 in a fixed order, so a.bmp and b.bmp get different seeds and a
  // failure repeats with the same pixels.
  uint32_t seed = 1;
  for (const Sizes& size : sizes) {
    const Surface a = capture(size.aw, size.ah, seed++);
    const Surface b = capture(size.bw, size.bh, seed++);
    CommandOutput expected;
    {
      // The inner block ends this scope before the plans below are set.
      PlanScope one({1, 1});
      expected = runInMemory(entry, a, b, false);
    }
    // Without this check a command that failed in the same way under every plan would compare
    // equal and pass.
    ASSERT_EQ(expected.result.outcome, Outcome::saved) << entry.name;
    for (const BandPlan& plan : plans) {
      PlanScope scope(plan);
      const std::string what = std::string(entry.name) + " a " + std::to_string(size.aw) + "x" +
                               std::to_string(size.ah) + " b " + std::to_string(size.bw) + "x" +
                               std::to_string(size.bh) + " threads " + std::to_string(plan.threads) + " bands " +
                               std::to_string(plan.bands);
      expectSame(expected, runInMemory(entry, a, b, false), what + " whole");
      expectSame(expected, runInMemory(entry, a, b, true), what + " rows");
    }
  }
}

// The file's bytes with its rows stored top row first (a negative height).
std::string topDown(const std::string& bottomUp) {
  // Expects a 24-bit file with a positive height. The fields are copied out with memcpy because
  // they lie at offsets that need not be aligned for a 4-byte read.
  std::string out = bottomUp;
  int32_t width = 0, height = 0;
  uint32_t offset = 0;
  std::memcpy(&offset, out.data() + 10, 4);
  std::memcpy(&width, out.data() + 18, 4);
  std::memcpy(&height, out.data() + 22, 4);
  // A stored row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, and (15 + 3) with the
  // low two bits cleared is 16.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t{3};
  for (int32_t y = 0; y < height; ++y) {
    // Rows are read from the untouched input, not from the copy being changed, or the second half
    // would take rows that were already swapped. With 520 rows, row 0 receives the stored row 519.
    out.replace(offset + y * stride, stride, bottomUp, offset + (height - 1 - y) * stride, stride);
  }
  const int32_t negative = -height;
  std::memcpy(out.data() + 22, &negative, 4);
  return out;
}

// Goes through writeBmpFile and a real folder, so the sources have exactly the header and padding
// the program itself writes.
std::string bmpBytes(const Surface& s) {
  testing::TempFolder folder;
  Failure reason;
  EXPECT_TRUE(writeBmpFile(folder / "x.bmp", s, reason));
  return folder.state().at("x.bmp");
}

// The folder state is taken after the command and covers whatever lies there, so comparing two
// runs checks c.bmp, the untouched sources and any leftover file at once.
struct FileRun {
  CommandResult result;
  std::vector<std::string> events;
  testing::FolderState folder;
};

// Each call works in a fresh folder filled from `files`, so a result of one run cannot be mistaken
// for that of the next. Unlike runInMemory, only the host's switch separates the two ways here;
// the file access is the same.
FileRun runInFolder(const CommandEntry& entry, const testing::FolderState& files, bool inRows) {
  testing::TempFolder folder;
  folder.set(files);
  testing::RecordingHost host;
  host.wholeSurfaces = !inRows;
  FolderFiles onDisk(folder.path());
  Surfaces surfaces;
  CommandContext ctx{host, onDisk, surfaces};
  FileRun out;
  out.result = entry.run(ctx, entry.params);
  out.events = host.events;
  out.folder = folder.state();
  return out;
}

// Files large enough to be read by their rows' offsets, top-down and
// bottom-up, of sizes that differ both ways, and of one width, where the
// averagings work on the stored bytes as far as both sources reach.
TEST(RowEngineFiles, EveryCommandWritesTheSameFileAsFromWholeSurfaces) {
  // a.bmp is the taller (600 rows against 580) and b.bmp the wider (640 columns against 620), so
  // neither picture contains the other.
  const std::string a = bmpBytes(capture(620, 600, 11));
  const std::string b = bmpBytes(capture(640, 580, 12));
  const std::string sameWidth = bmpBytes(capture(620, 580, 13));
  const testing::FolderState pairs[] = {
      {{"a.bmp", a}, {"b.bmp", topDown(b)}},
      {{"a.bmp", topDown(a)}, {"b.bmp", b}},
      {{"a.bmp", a}, {"b.bmp", topDown(sameWidth)}},
      {{"a.bmp", topDown(sameWidth)}, {"b.bmp", a}},
  };
  PlanScope scope({4, 0});
  for (const testing::FolderState& files : pairs) {
    for (const CommandEntry* entry : imageCommands()) {
      const FileRun whole = runInFolder(*entry, files, false);
      const FileRun rows = runInFolder(*entry, files, true);
      // The whole-surface run has to succeed first, since two equal failures would prove nothing
      // about the written file.
      ASSERT_EQ(whole.result.outcome, Outcome::saved) << entry->name;
      EXPECT_EQ(rows.result.outcome, whole.result.outcome) << entry->name;
      EXPECT_EQ(rows.events, whole.events) << entry->name;
      EXPECT_TRUE(rows.folder == whole.folder) << entry->name;
    }
  }
}

// A directory named c.bmp stands where the result should go, so the sources can be read and the
// scan can run, but the result cannot be put in place. Equal events show that both ways report
// this at the same point.
TEST(RowEngineFiles, AnUnwritableResultIsToldAfterTheScanAsBefore) {
  const testing::FolderState files{{"a.bmp", bmpBytes(capture(700, 520, 3))}, {"c.bmp", testing::kDirectory}};
  const FileRun whole = runInFolder(*findCommand("monotone"), files, false);
  const FileRun rows = runInFolder(*findCommand("monotone"), files, true);
  EXPECT_EQ(whole.result.outcome, Outcome::fileFailed);
  EXPECT_EQ(rows.result.outcome, Outcome::fileFailed);
  EXPECT_EQ(rows.events, whole.events);
  EXPECT_TRUE(rows.folder == files);  // no temporary file left behind either
}

TEST(RowEngineFiles, AnUnreadableSourceIsToldBeforeTheScanAsBefore) {
  std::string cut = bmpBytes(capture(700, 520, 4));
  // The header still declares 520 rows of 2100 bytes, but the last 5000 bytes are gone: two full
  // rows and 800 bytes of a third.
  cut.resize(cut.size() - 5000);
  const testing::FolderState files{{"a.bmp", bmpBytes(capture(700, 520, 3))}, {"b.bmp", cut}};
  const FileRun whole = runInFolder(*findCommand("average"), files, false);
  const FileRun rows = runInFolder(*findCommand("average"), files, true);
  EXPECT_EQ(whole.result.outcome, Outcome::unreadable);
  EXPECT_EQ(rows.result.outcome, Outcome::unreadable);
  EXPECT_EQ(rows.events, whole.events);
  EXPECT_TRUE(rows.folder == files);
}

// The host closes the program after a few yields, while the scan is still running. The command has
// to end as abandoned and leave the folder with a.bmp alone, without a partial c.bmp.
TEST(RowEngineFiles, EndingTheProgramDuringTheScanLeavesNoFile) {
  const testing::FolderState files{{"a.bmp", bmpBytes(capture(700, 520, 5))}};
  testing::TempFolder folder;
  folder.set(files);
  testing::RecordingHost host;
  host.wholeSurfaces = false;
  host.yieldsBeforeClosing = 3;
  FolderFiles onDisk(folder.path());
  Surfaces surfaces;
  CommandContext ctx{host, onDisk, surfaces};
  const CommandEntry& scan = *findCommand("scan");
  EXPECT_EQ(scan.run(ctx, scan.params).outcome, Outcome::abandoned);
  EXPECT_TRUE(folder.state() == files);
}

// The twin itself: any number of workers writes the same c.bmp and trace.
TEST(RowEngineTwin, ThreadsChangeNothingTheUserSees) {
  testing::TempFolder folder;
  folder.set({{"a.bmp", topDown(bmpBytes(capture(700, 520, 7)))}, {"b.bmp", bmpBytes(capture(700, 530, 8))}});
  for (const char* command : {"noise-reduction", "average", "exp", "xor"}) {
    // Both strings are empty until the run with one thread fills them; the runs with 3 and 16
    // threads are compared with that.
    std::string expectedC, expectedTrace;
    for (const char* threads : {"1", "3", "16"}) {
      const testing::ProcessResult run =
          testing::runCli({"--threads", threads, "--folder", folder.path().string(), "--trace", command});
      ASSERT_EQ(run.status, 0) << command << " " << threads << run.err;
      const std::string c = testing::slurp((folder / "c.bmp").string());
      if (expectedC.empty()) {
        expectedC = c;
        expectedTrace = run.out;
      }
      EXPECT_TRUE(c == expectedC) << command << " threads " << threads;
      EXPECT_EQ(run.out, expectedTrace) << command << " threads " << threads;
    }
  }
  // Zero, negative, non-numeric and too large thread counts are usage errors, which exit with
  // status 2.
  for (const char* wrong : {"0", "-2", "x", "2000"}) {
    EXPECT_EQ(testing::runCli({"--threads", wrong, "--folder", folder.path().string(), "scan"}).status, 2) << wrong;
  }
}

// The window stands for a picture of 3 x 10 but holds 4 rows at a time, and rows are addressed by
// their number in the picture, not in the window.
TEST(SurfaceWindow, HoldsOnlyItsRowsAndKeepsThemWhenItSlides) {
  Surface w = Surface::window(3, 10, 4);
  EXPECT_EQ(w.height(), 10);
  w.slideTo(2, 4);
  for (int y = 2; y < 6; ++y) {
    // The values name their place, y * 10 + x, so 42 read later can only be column 2 of row 4.
    for (int x = 0; x < 3; ++x) w.row(y)[x] = y * 10 + x;
  }
  EXPECT_EQ(readPoint(w, 1, 1), kNoPixel);
  EXPECT_EQ(readPoint(w, 1, 6), kNoPixel);
  writePoint(w, 0, 6, 5);  // not held: not written, no harm
  // Sliding from rows 2 to 5 on to rows 4 to 7 keeps the two rows both ranges share, 4 and 5. Row
  // 3 is dropped and reads as kNoPixel.
  w.slideTo(4, 4);
  EXPECT_EQ(readPoint(w, 2, 4), 42);
  EXPECT_EQ(readPoint(w, 0, 5), 50);
  EXPECT_EQ(readPoint(w, 0, 3), kNoPixel);
  w.slideTo(8, 10);  // clipped to the picture
  EXPECT_EQ(w.firstRow(), 8);
  // endRow() is one past the last row held: 8 + 10 would be 18 and is cut to the height, 10.
  EXPECT_EQ(w.endRow(), 10);
}

// The view covers rows 1 and 2 of a surface of four. Writes to rows 0 and 3 are dropped although
// the surface behind has them, which is what keeps one band out of its neighbour's rows.
TEST(SurfaceWindow, AViewWritesThroughToItsRowsOnly) {
  Surface whole = Surface::blank(2, 4);
  Surface band = Surface::view(whole, 1, 2);
  writePoint(band, 1, 0, 7);
  writePoint(band, 1, 1, 8);
  writePoint(band, 0, 2, 9);
  writePoint(band, 0, 3, 6);
  EXPECT_EQ(readPoint(whole, 1, 0), 0);
  EXPECT_EQ(readPoint(whole, 1, 1), 8);
  EXPECT_EQ(readPoint(whole, 0, 2), 9);
  EXPECT_EQ(readPoint(whole, 0, 3), 0);
}

// The report refuses band 12, which is itself still reported, so 13 numbers are expected. With 4
// workers a batch is 8 bands and band 12 falls in 8 to 15, hence the limit of 16 below. With
// overlap later bands may already have started, so there only running twice is ruled out.
TEST(RunBands, ReportsInOrderAndStartsNoBandAfterARefusal) {
  PlanScope scope({4, 0});
  for (const bool overlap : {false, true}) {
    // The counters are atomic because bands run on several workers. `reported` is a plain vector
    // and relies on runBands making its reports one at a time.
    std::vector<std::atomic<int>> ran(400);
    std::vector<int> reported;
    const bool finished = runBands(
        400, [&](int i) { ++ran[size_t(i)]; },
        [&](int i) {
          reported.push_back(i);
          return i < 12;
        },
        overlap);
    EXPECT_FALSE(finished);
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << overlap;
    for (int i = 0; i < 400; ++i) {
      EXPECT_LE(ran[size_t(i)].load(), 1) << i;
      // In batches of two bands a worker, those after the refusing batch never start.
      if (!overlap && i >= 16) {
        EXPECT_EQ(ran[size_t(i)].load(), 0) << i;
      }
    }
  }
}

// 97 bands do not divide evenly into batches of 2, 4 or 30, so the last batch is a short one for
// each of the worker counts.
TEST(RunBands, RunsEveryBandOnceWhateverTheWorkers) {
  for (const int threads : {1, 2, 15}) {
    PlanScope scope({threads, 0});
    for (const bool overlap : {false, true}) {
      std::vector<std::atomic<int>> ran(97);
      std::vector<int> reported;
      EXPECT_TRUE(runBands(
          97, [&](int i) { ++ran[size_t(i)]; },
          [&](int i) {
            reported.push_back(i);
            return true;
          },
          overlap));
      ASSERT_EQ(reported.size(), 97u);
      for (int i = 0; i < 97; ++i) {
        EXPECT_EQ(reported[size_t(i)], i);
        EXPECT_EQ(ran[size_t(i)].load(), 1);
      }
    }
  }
}

// An exception thrown on a worker has to reach the caller of runBands with its own type, and not
// end the process as one escaping a thread would.
TEST(RunBands, ABandThatThrowsEndsTheRunWithItsException) {
  for (const int threads : {1, 4}) {
    PlanScope scope({threads, 0});
    for (const bool overlap : {false, true}) {
      std::atomic<int> ran{0};
      EXPECT_THROW(runBands(
                       200,
                       [&](int i) {
                         // Counted before the throw, so the throwing band is included. A count
                         // below 200 shows that the remaining bands were given up.
                         ++ran;
                         if (i == 9) throw std::bad_alloc();
                       },
                       [](int) { return true; }, overlap),
                   std::bad_alloc);
      EXPECT_LT(ran.load(), 200);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryCommand, ::testing::ValuesIn(imageCommands()),
                         [](const ::testing::TestParamInfo<const CommandEntry*>& param) {
                           // The command's name becomes the test's name, so a filter can pick one
                           // command. GoogleTest requires these names to be unique.
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace quorvel
