// The command frame: order of steps, captions, missing and bad files.
#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "raster/texts.h"
#include "shell/command_table.h"
#include "support/fakes.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

// The fake host records a message box as "message: " plus its text, so this is the event the
// finish message leaves in the lists below.
const std::string kFinish = "message: " + std::string(kFinishMessage);

// The full event list, yields included, fixes the order: running caption, then a caption and a
// yield for each row, then the finish message, then the program's own caption. Captions count rows
// from 1 and yields from 0, so the three rows of the 4 by 3 picture give captions 1 to 3 and
// yields 0-0 to 2-2.
TEST(CommandFrame, ScanOnlyRunsEveryStepInOrder) {
  CommandRun r;
  r.files.pictures["a.bmp"] = randomSurface(4, 3, 1);
  const CommandResult result = r.run(command("a"));
  EXPECT_EQ(result.outcome, Outcome::saved);
  EXPECT_EQ(r.host.events, (Events{"caption: Quorvel　-　夜フィルタ実行中...", "caption: 1", "yield: 0-0", "caption: 2",
                                   "yield: 1-1", "caption: 3", "yield: 2-2", kFinish, "caption: Quorvel"}));
  // Command "a" changes no pixel, so the saved picture must equal its source.
  EXPECT_EQ(r.c(), r.files.pictures["a.bmp"]);
  EXPECT_TRUE(r.host.imageShown);
}

// The smallest picture still gets its row caption. The comparison uses visible(), which leaves the
// yields out.
TEST(CommandFrame, OnePixelImageShowsOneRow) {
  CommandRun r;
  r.files.pictures["a.bmp"] = testing::filled(1, 1, 77);
  r.run(command("a"));
  EXPECT_EQ(r.host.visible(),
            (Events{"caption: Quorvel　-　夜フィルタ実行中...", "caption: 1", kFinish, "caption: Quorvel"}));
}

TEST(CommandFrame, MissingSourcesShowHelpAndWriteNothing) {
  struct Case {
    const char* name;
    bool haveA, haveB;
    const char* missing;
  };
  // The first case has b.bmp present, which must not make up for the missing a.bmp.
  for (const Case c : {Case{"a", false, true, "a.bmp"},
                       {"menuMxx2", false, true, "a.bmp"},
                       {"menuMxx2", true, false, "b.bmp"},
                       {"menuM5", true, false, "b.bmp"}}) {
    CommandRun r;
    // Setting the caption is itself recorded, so "caption: before" opens the expected list. A
    // running caption or a caption put back at the end would add an entry and fail the comparison.
    r.host.setCaption("before");
    if (c.haveA) r.files.pictures["a.bmp"] = randomSurface(2, 2, 3);
    if (c.haveB) r.files.pictures["b.bmp"] = randomSurface(2, 2, 4);
    const CommandResult result = r.run(command(c.name));
    EXPECT_EQ(result.outcome, Outcome::missingSource) << c.name;
    EXPECT_EQ(result.file, c.missing) << c.name;
    EXPECT_EQ(r.host.visible(), (Events{"caption: before", "help"})) << c.name;
    EXPECT_EQ(r.files.saves, 0);
    EXPECT_FALSE(r.host.imageShown);
    // A two-image command keeps a.bmp in surface A when b.bmp is missing.
    if (c.haveA && !c.haveB) {
      EXPECT_EQ(r.surfaces.a, r.files.pictures["a.bmp"]);
    }
  }
}

// Both openings load through one routine: an unreadable source is told, the
// caption returns and nothing is saved. The block transfer's caption comes
// before any file is looked at.
TEST(CommandFrame, UnreadableSourceIsToldAndEndsTheCommand) {
  struct Case {
    const char* name;
    // What the command shows before it opens its sources; empty when the failure message comes
    // first.
    Events shownFirst;
  };
  for (const Case& c : {Case{"menuMxx2", {}}, Case{"menuBitBltSRCERASE", {"caption: BitBlt-SRCERASE"}}}) {
    for (const char* bad : {"a.bmp", "b.bmp"}) {
      SCOPED_TRACE(std::string(c.name) + " " + bad);
      CommandRun r;
      r.files.pictures["a.bmp"] = randomSurface(2, 2, 3);
      r.files.pictures["b.bmp"] = randomSurface(2, 2, 4);
      // An entry holding an empty surface is a file that exists but cannot be read, unlike an
      // absent entry, which leads to the help.
      r.files.pictures[bad] = Surface();
      const CommandResult result = r.run(command(c.name));
      EXPECT_EQ(result.outcome, Outcome::unreadable);
      EXPECT_EQ(result.file, bad);
      Events expected = c.shownFirst;
      expected.push_back("message: " + unreadableMessage(bad, "not a BMP file"));
      expected.push_back("caption: Quorvel");
      EXPECT_EQ(r.host.visible(), expected);
      EXPECT_EQ(r.files.saves, 0);
    }
  }
}

// The finish message comes before the failure message, because the scan has completed by the time
// the failed save is told. The caption returns last.
TEST(CommandFrame, UnwritableResultIsToldAndCaptionReturns) {
  CommandRun r;
  r.files.pictures["a.bmp"] = randomSurface(2, 1, 3);
  r.files.saveFailure = systemFailure(EISDIR);
  const CommandResult result = r.run(command("a"));
  EXPECT_EQ(result.outcome, Outcome::fileFailed);
  EXPECT_EQ(englishText(result.reason), "Is a directory");
  EXPECT_EQ(r.host.visible(), (Events{"caption: Quorvel　-　夜フィルタ実行中...", "caption: 1", kFinish,
                                      "message: " + unwritableMessage("c.bmp", "Is a directory"), "caption: Quorvel"}));
}

// With one yield allowed, row 1 gets through and the yield of row 2 ends the program. Caption 2 is
// therefore the last thing shown: no finish message, no returning caption and no save.
TEST(CommandFrame, EndingProgramDuringScanAbandonsTheCommand) {
  CommandRun r;
  r.files.pictures["a.bmp"] = randomSurface(3, 5, 3);
  r.host.yieldsBeforeClosing = 1;
  const CommandResult result = r.run(command("a"));
  EXPECT_EQ(result.outcome, Outcome::abandoned);
  EXPECT_EQ(r.files.saves, 0);
  EXPECT_EQ(r.host.visible().back(), "caption: 2");
}

// A twip is 1/1440 inch, so a pixel at 96 dpi is 15 twips and the height of 3 rows reads 3 × 15 =
// 45. The width of 2 would read 30, so swapping the two sides would show.
TEST(CommandFrame, RowNumberAndHeightShowsPicture1HeightInTwips) {
  CommandRun r;
  r.files.pictures["a.bmp"] = randomSurface(2, 3, 5);
  r.files.pictures["b.bmp"] = randomSurface(2, 3, 6);
  r.run(command("menuM5"));
  EXPECT_EQ(r.host.visible(), (Events{"caption: Quorvel　-　画像２枚型 Quorvel実行中...", "caption: 1,45",
                                      "caption: 2,45", "caption: 3,45", kFinish, "caption: Quorvel"}));
}

TEST(CommandTable, NamesAndAliasesAreUnique) {
  // Names and aliases share one set, so an alias equal to another command's name fails too. An
  // empty alias means none and is skipped, since many rows may have it.
  std::set<std::string_view> keys;
  for (const CommandEntry& entry : commandTable()) {
    EXPECT_TRUE(keys.insert(entry.name).second) << entry.name;
    if (!entry.alias.empty()) {
      EXPECT_TRUE(keys.insert(entry.alias).second) << entry.alias;
    }
  }
}

}  // namespace
}  // namespace quorvel
