// The block transfer and the raster-operation commands built on it.
#include <gtest/gtest.h>

#include "combine/raster_ops.h"
#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

// Runs the block transfer on small surfaces, then the commands built on it through in-memory files
// and a recording host. Expected pixels mostly come from combined(), which works channel by
// channel and not on the packed number, so the transfer is held to a separate calculation. Most
// command tests walk kRasterCommands and look each one up by name; the failure test instead hands
// its own step to runFrame. ViewLog takes the place of the separate host and file fakes where the
// order between window and file steps matters.
const std::string kFinish = "message: " + std::string(kFinishMessage);

// Each channel combined by itself, as the operations are worded.
ColorValue combined(uint32_t rop, ColorValue s, ColorValue d) {
  const Channels a = splitChannels(s), b = splitChannels(d);
  // Here x is the source and y the destination, which matters only for kSrcErase: it keeps the
  // source bits that the destination lacks, with 255 - y as the complement inside one channel. A
  // code other than the first two is taken as exclusive or, so callers must pass one of the three
  // in kRasterCommands.
  auto op = [rop](int x, int y) {
    if (rop == kSrcAnd) return x & y;
    if (rop == kSrcErase) return x & (255 - y);
    return x ^ y;
  };
  return composeColor(op(a.red, b.red), op(a.green, b.green), op(a.blue, b.blue));
}

struct RasterCommand {
  const char* name;
  const char* caption;
  uint32_t rop;
};
const RasterCommand kRasterCommands[] = {
    {"menuMxx1", "BitBlt-SRCAND", kSrcAnd},
    {"menuBitBltSRCERASE", "BitBlt-SRCERASE", kSrcErase},
    {"menuBitBltSRCINVERT", "BitBlt-SRCINVERT", kSrcInvert},
};

TEST(BlockTransfer, WorkedExample) {
  struct Case {
    uint32_t rop;
    ColorValue out;
  };
  // The source is (200, 100, 50) and the destination (100, 200, 50). In red, 200 & 100 is 64, 200
  // & (255 - 100) is 136 and 200 ^ 100 is 172; equal values, as in blue, give 0 for the last two.
  for (const Case c : {Case{kSrcAnd, rgb(64, 64, 50)}, {kSrcErase, rgb(136, 36, 0)}, {kSrcInvert, rgb(172, 172, 0)}}) {
    Surface d = surfaceOf({{rgb(100, 200, 50)}});
    EXPECT_TRUE(bitBlt(d, 0, 0, 1, 1, surfaceOf({{rgb(200, 100, 50)}}), 0, 0, c.rop));
    EXPECT_EQ(d.row(0)[0], c.out) << std::hex << c.rop;
  }
}

TEST(BlockTransfer, UnknownCodeWritesNothing) {
  const Surface before = randomSurface(3, 2, 1);
  for (uint32_t rop : {0u, 0x00CC0020u, 0x00880000u, 0x018800C6u}) {
    Surface d = before;
    EXPECT_FALSE(bitBlt(d, 0, 0, 3, 2, randomSurface(3, 2, 2), 0, 0, rop)) << std::hex << rop;
    EXPECT_EQ(d, before);
  }
}

// The block is clipped to the destination; where it reaches beyond the
// source the destination keeps its pixel.
TEST(BlockTransfer, ClipsToBothImages) {
  struct Case {
    int dx, dy, w, h, sx, sy;
  };
  // The destination is 5 x 4 and the source 3 x 3. Empty and negative sizes, and a block starting
  // just past the right edge, must still return true and change nothing. In the case with sx -1,
  // column 2 maps to source column -1 and keeps its pixel, while column 3 takes source column 0.
  const Case cases[] = {
      {0, 0, 1000, 1000, 0, 0}, {1, 1, 100, 100, 0, 0}, {-1, -2, 4, 5, 0, 0}, {0, 0, 3, 2, 1, 1},
      {2, 1, 2, 2, -1, 0},      {0, 0, 0, 5, 0, 0},     {0, 0, -3, -3, 0, 0}, {5, 0, 2, 2, 0, 0},
  };
  const Surface dst = randomSurface(5, 4, 3), src = randomSurface(3, 3, 4);
  for (const Case& c : cases) {
    Surface d = dst;
    ASSERT_TRUE(bitBlt(d, c.dx, c.dy, c.w, c.h, src, c.sx, c.sy, kSrcInvert));
    for (int y = 0; y < dst.height(); ++y) {
      for (int x = 0; x < dst.width(); ++x) {
        const int srcX = x - c.dx + c.sx, srcY = y - c.dy + c.sy;
        const bool inBlock = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
        // The position is tested first, so src.row(srcY)[srcX] is read only where contains()
        // accepts it.
        const ColorValue want = inBlock && src.contains(srcX, srcY)
                                    ? combined(kSrcInvert, src.row(srcY)[srcX], dst.row(y)[x])
                                    : dst.row(y)[x];
        ASSERT_EQ(d.row(y)[x], want) << c.dx << "," << c.dy << " " << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
  }
}

// One surface as both source and destination reads the image as it was.
TEST(BlockTransfer, OverlappingItself) {
  const Surface before = randomSurface(4, 1, 5);
  Surface s = before;
  ASSERT_TRUE(bitBlt(s, 1, 0, 3, 1, s, 0, 0, kSrcAnd));
  EXPECT_EQ(s.row(0)[0], before.row(0)[0]);
  // With the block shifted right by one, a plain left-to-right pass would combine pixel 2 with the
  // pixel 1 it had just written, giving p0 & p1 & p2 instead of p1 & p2.
  for (int x = 1; x < 4; ++x) EXPECT_EQ(s.row(0)[x], before.row(0)[x - 1] & before.row(0)[x]) << x;
}

// c.bmp has b.bmp's size and the operation where a.bmp has a pixel too;
// beyond a.bmp it keeps b.bmp's own pixel.
TEST(RasterCombine, RandomImagesOfEverySize) {
  struct Size {
    int aw, ah, bw, bh;
  };
  for (const RasterCommand& c : kRasterCommands) {
    // The last pair crosses the sizes: a.bmp is wider but only 3 rows high, so rows 3 to 5 of the
    // result must be b.bmp's own.
    for (const Size z : {Size{9, 6, 9, 6}, {9, 6, 5, 4}, {5, 4, 9, 6}, {9, 3, 4, 6}}) {
      CommandRun r;
      const Surface a = randomSurface(z.aw, z.ah, 6), b = randomSurface(z.bw, z.bh, 7);
      r.files.pictures["a.bmp"] = a;
      r.files.pictures["b.bmp"] = b;
      ASSERT_EQ(r.run(*findCommand(c.name)).outcome, Outcome::saved);
      ASSERT_EQ(r.c().width(), b.width());
      ASSERT_EQ(r.c().height(), b.height());
      for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
          const ColorValue want = a.contains(x, y) ? combined(c.rop, a.row(y)[x], b.row(y)[x]) : b.row(y)[x];
          ASSERT_EQ(r.c().row(y)[x], want) << c.name << " " << z.aw << "x" << z.ah << " at " << x << "," << y;
        }
      }
      EXPECT_EQ(r.surfaces.result, r.c());
    }
  }
}

// The caption text, the finish message and "Quorvel": no rows, no yields,
// and imageShown stays as it was.
TEST(RasterCombine, CaptionsLeaveImageShownAlone) {
  for (const RasterCommand& c : kRasterCommands) {
    for (bool shown : {false, true}) {
      CommandRun r;
      r.host.imageShown = shown;
      r.files.pictures["a.bmp"] = randomSurface(3, 4, 8);
      r.files.pictures["b.bmp"] = randomSurface(3, 4, 9);
      r.run(*findCommand(c.name));
      EXPECT_EQ(r.host.events, (Events{"caption: " + std::string(c.caption), kFinish, "caption: Quorvel"})) << c.name;
      EXPECT_EQ(r.host.imageShown, shown) << c.name;
    }
  }
}

// The caption text comes before the file tests and stays with the help view.
TEST(RasterCombine, MissingSourceKeepsTheCaptionText) {
  for (const RasterCommand& c : kRasterCommands) {
    for (bool haveA : {false, true}) {
      CommandRun r;
      r.host.imageShown = true;
      const Surface a = randomSurface(2, 2, 10);
      // Exactly one file exists in each pass. With a.bmp present it is loaded before b.bmp is
      // found missing, so surface a holds the new picture although the command stops.
      if (haveA) r.files.pictures["a.bmp"] = a;
      else r.files.pictures["b.bmp"] = randomSurface(2, 2, 11);
      const CommandResult result = r.run(*findCommand(c.name));
      EXPECT_EQ(result.outcome, Outcome::missingSource);
      EXPECT_EQ(result.file, haveA ? "b.bmp" : "a.bmp");
      EXPECT_EQ(r.host.events, (Events{"caption: " + std::string(c.caption), "help"})) << c.name;
      EXPECT_FALSE(r.host.imageShown);
      EXPECT_EQ(r.files.saves, 0);
      if (haveA) {
        EXPECT_EQ(r.surfaces.a, a);
      }
    }
  }
}

// A failed transfer is told; c.bmp is not written as a plain copy of b.bmp.
TEST(RasterCombine, FailedTransferSavesNothing) {
  CommandRun r;
  r.files.pictures["a.bmp"] = randomSurface(2, 2, 14);
  r.files.pictures["b.bmp"] = randomSurface(2, 2, 15);
  CommandContext ctx{r.host, r.files, r.surfaces};
  BlockTransferStep<0x00CC0020> srcCopy;  // a code the transfer refuses
  // Both sources exist, so the run gets past loading and stops at the step itself. The outcome is
  // still fileFailed, and the failure message stands where kFinish would be.
  const CommandResult result = runFrame(ctx, {Sources::aAndB, "BitBlt-SRCCOPY", RowDisplay::none}, srcCopy);
  EXPECT_EQ(result.outcome, Outcome::fileFailed);
  EXPECT_EQ(r.host.events, (Events{"caption: BitBlt-SRCCOPY", "message: " + pictureFailedMessage("BitBlt-SRCCOPY"),
                                   "caption: Quorvel"}));
  EXPECT_EQ(r.files.saves, 0);
  EXPECT_EQ(r.files.pictures.count("c.bmp"), 0u);
}

// Logs the view changes and the file steps in one sequence.
class ViewLog final : public FrameHost, public SurfaceFiles {
 public:
  // One object plays both host and file store, so calls on the two interfaces land in one list in
  // the order they were made. Deletes, renames and the ok-cancel question pass unlogged.
  Events log;
  MemoryFiles files;

  void setCaption(std::string_view text) override { log.push_back("caption: " + std::string(text)); }
  void showMessage(std::string_view text) override { log.push_back("message: " + std::string(text)); }
  bool askOkCancel(std::string_view) override { return true; }
  void showHelp() override { log.push_back("help"); }
  void enterImageView() override { log.push_back("image view"); }
  void showResultSurface() override { log.push_back("show result"); }
  void hideSources() override { log.push_back("hide sources"); }
  void placeSourcesOffscreen() override { log.push_back("sources offscreen"); }
  void resultReloaded() override { log.push_back("result repainted"); }
  bool yieldToWindow(int, int) override {
    log.push_back("yield");
    return true;
  }

  bool fileExists(std::string_view name) override {
    log.push_back("exists " + std::string(name));
    return files.fileExists(name);
  }
  bool loadSurface(Surface& s, std::string_view name, Failure& reason) override {
    log.push_back("load " + std::string(name));
    return files.loadSurface(s, name, reason);
  }
  bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) override {
    log.push_back("save " + std::string(name));
    return files.saveSurfaceImage(s, name, reason);
  }
  bool deleteFile(std::string_view name, Failure& reason) override { return files.deleteFile(name, reason); }
  bool renameFile(std::string_view from, std::string_view to, Failure& reason) override {
    return files.renameFile(from, to, reason);
  }
};

TEST(RasterCombine, StepsInOrder) {
  ViewLog v;
  v.files.pictures["a.bmp"] = randomSurface(2, 2, 16);
  v.files.pictures["b.bmp"] = randomSurface(2, 2, 17);
  Surfaces surfaces;
  // The same object goes in twice, as host and as files.
  CommandContext ctx{v, v, surfaces};
  const CommandEntry& entry = *findCommand("menuBitBltSRCINVERT");
  entry.run(ctx, entry.params);
  // The whole list is compared, so an extra yield would fail too. b.bmp is looked for only after
  // a.bmp is loaded, the finish message comes before the save, and the caption returns to Quorvel
  // last.
  EXPECT_EQ(v.log, (Events{"caption: BitBlt-SRCINVERT", "sources offscreen", "exists a.bmp", "load a.bmp",
                           "exists b.bmp", "load b.bmp", "result repainted", "sources offscreen", "show result",
                           "result repainted", kFinish, "save c.bmp", "caption: Quorvel"}));
}

}  // namespace
}  // namespace quorvel
