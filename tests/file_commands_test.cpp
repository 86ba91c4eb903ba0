// The file commands on a real folder: showing a.bmp, b.bmp and c.bmp, and
// turning c.bmp into a source with a one-generation backup.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bmp_file.h"
#include "platform/folder_files.h"
#include "platform/os.h"
#include "shell/command_table.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers
using Events = std::vector<std::string>;

// A folder, the window's surfaces and a host, run through the command table.
struct FolderRun {
  // Members are built in declaration order, so the folder has to come before files, which takes
  // its path.
  TempFolder folder;
  FolderFiles files{folder.path()};
  RecordingHost host;
  Surfaces surfaces;

  CommandResult run(std::string_view name) { return run(name, files); }
  // This overload lets a test put its own SurfaceFiles between the command and the folder, as
  // ObstructedFiles does; the one-argument form goes straight to files.
  CommandResult run(std::string_view name, SurfaceFiles& through) {
    CommandContext ctx{host, through, surfaces};
    const CommandEntry& entry = command(name);
    // The table entry supplies both the function and its parameters, so a test runs the command as
    // the table sets it up, not with values of its own.
    return entry.run(ctx, entry.params);
  }
  void writePicture(const char* name, const Surface& s) {
    Failure reason;
    // ASSERT_TRUE leaves this helper alone, which is why it returns void; the calling test records
    // the failure and goes on.
    ASSERT_TRUE(writeBmpFile(folder / name, s, reason)) << englishText(reason);
  }
};

// ---- show commands ----

struct ShowCase {
  const char* command;
  const char* file;
};
constexpr ShowCase kShows[] = {{"abmp", "a.bmp"}, {"bbmp", "b.bmp"}, {"loadc", "c.bmp"}};

TEST(ShowImageFile, LoadsTheFileIntoTheResultSurfaceAndTouchesNothingElse) {
  for (const ShowCase& c : kShows) {
    // Both starting values are tried because the command has to leave the flag as it found it;
    // with one value, a command that set it to that value would pass too.
    for (const bool shownBefore : {false, true}) {
      FolderRun r;
      // The three pictures differ in size, and the 7 by 7 surface put in result below matches none
      // of them, so neither a wrong file nor a result left as it was can pass.
      r.writePicture("a.bmp", testing::randomSurface(3, 2, 1));
      r.writePicture("b.bmp", testing::randomSurface(4, 5, 2));
      r.writePicture("c.bmp", testing::randomSurface(1, 6, 3));
      const Surface a = testing::filled(2, 2, 10), b = testing::filled(2, 2, 20);
      r.surfaces = {a, b, testing::filled(7, 7, 30)};
      r.host.imageShown = shownBefore;

      const CommandResult result = r.run(c.command);
      EXPECT_EQ(result.outcome, Outcome::done) << c.command;
      // The expected picture is read back from the file, so the comparison is with what the file
      // holds after the run.
      Surface onDisk;
      Failure reason;
      ASSERT_TRUE(readBmpFile(r.folder / c.file, onDisk, reason));
      EXPECT_EQ(r.surfaces.result, onDisk) << c.command;
      EXPECT_EQ(r.surfaces.a, a) << c.command;
      EXPECT_EQ(r.surfaces.b, b) << c.command;
      EXPECT_EQ(r.host.imageShown, shownBefore) << c.command;
      EXPECT_EQ(r.host.resultReloads, 1) << c.command;
      EXPECT_EQ(r.host.resultShows, 1) << c.command;
      EXPECT_EQ(r.host.events, Events{}) << c.command;  // no caption, no box
    }
  }
}

TEST(ShowImageFile, MissingFileShowsTheHelpView) {
  for (const ShowCase& c : kShows) {
    for (const bool asDirectory : {false, true}) {
      FolderRun r;
      // Storing kDirectory as the content makes a directory of that name. A directory in the
      // file's place has to count as a missing file, not as an unreadable one.
      if (asDirectory) r.folder.set({{c.file, kDirectory}});
      const Surface before = testing::filled(2, 2, 30);
      r.surfaces.result = before;
      // Starting from true shows that the help view really takes the picture's place: the flag
      // must be false afterwards.
      r.host.imageShown = true;

      const CommandResult result = r.run(c.command);
      EXPECT_EQ(result.outcome, Outcome::missingSource) << c.command;
      EXPECT_EQ(r.host.events, Events{"help"}) << c.command;
      EXPECT_FALSE(r.host.imageShown);
      EXPECT_EQ(r.surfaces.result, before);
      EXPECT_EQ(r.host.resultShows, 0);
    }
  }
}

TEST(ShowImageFile, UnreadableFileIsToldAndTheViewStays) {
  for (const ShowCase& c : kShows) {
    FolderRun r;
    r.folder.set({{c.file, "not a picture"}});
    const Surface before = testing::filled(2, 2, 30);
    r.surfaces.result = before;

    const CommandResult result = r.run(c.command);
    EXPECT_EQ(result.outcome, Outcome::unreadable) << c.command;
    // The message is the file name, the sentence, a carriage return and the reader's reason. Being
    // the one event expected, it also shows that the help view stays away, unlike for a missing
    // file.
    EXPECT_EQ(r.host.events, Events{"message: " + std::string(c.file) + " を読み込めませんでした。\rnot a BMP file"});
    EXPECT_EQ(r.surfaces.result, before);
    EXPECT_EQ(r.host.resultShows, 0);
    EXPECT_EQ(r.host.resultReloads, 0);
    EXPECT_FALSE(r.host.imageShown);
  }
}

// ---- replace commands ----

struct Replacement {
  const char* command;
  const char* source;
  const char* backup;
  const char* other;  // the other source, which must stay as it is
  // Both texts are whole events as RecordingHost notes them, with the "ask: " or "message: "
  // prefix, so they can be compared with host.events directly.
  std::string ask;
  std::string done;
};

const Replacement kReplaceA{"menuMzz4",
                            "a.bmp",
                            "a_bak.bmp",
                            "b.bmp",
                            "ask: a.bmpをc.bmpで置き換えます。\r\r現在の a.bmpは、一時的に a_bak.bmpにコピーされ、\r"
                            "次回、このコマンド実行した時に消去されます。",
                            "message: a.bmpをc.bmpで置き換えました。"};
const Replacement kReplaceB{"menuMzz5",
                            "b.bmp",
                            "b_bak.bmp",
                            "a.bmp",
                            "ask: b.bmpをc.bmpで置き換えます。\r\r現在の b.bmpは、一時的に b_bak.bmpにコピーされ、\r"
                            "次回、このコマンド実行した時に消去されます。",
                            "message: b.bmpをc.bmpで置き換えました。"};

// A folder state written with the replacement's own names: "src", "bak",
// "other" and "c.bmp" stand for its source, its backup, the other source and c.bmp.
FolderState named(const Replacement& r, const FolderState& state) {
  // A key that is no placeholder is kept, which is how "c.bmp" gets through. For kReplaceA,
  // {"src": "S", "bak": "OLD", "c.bmp": "C"} becomes {"a.bmp": "S", "a_bak.bmp": "OLD", "c.bmp":
  // "C"}.
  FolderState out;
  for (const auto& [key, content] : state) {
    const std::string name = key == "src" ? r.source : key == "bak" ? r.backup : key == "other" ? r.other : key;
    out[name] = content;
  }
  return out;
}

// The replacement must leave the window as it was.
void expectViewUntouched(const FolderRun& r, const Surface& result) {
  EXPECT_EQ(r.surfaces.result, result);
  EXPECT_EQ(r.host.resultShows, 0);
  EXPECT_EQ(r.host.resultReloads, 0);
  EXPECT_TRUE(r.host.imageShown);
}

TEST(ReplaceSourceByResult, WalksTheFileStates) {
  struct Case {
    const char* what;
    FolderState before, after;
  };
  // The letters are file contents, so the end state tells which file went where: S moves from the
  // source to the backup and C from c.bmp to the source. Without a source there is nothing to back
  // up, and the old backup OLD has to survive.
  const Case cases[] = {
      {"source, no backup",
       {{"src", "S"}, {"c.bmp", "C"}, {"other", "O"}},
       {{"src", "C"}, {"bak", "S"}, {"other", "O"}}},
      {"source and an old backup",
       {{"src", "S"}, {"bak", "OLD"}, {"c.bmp", "C"}, {"other", "O"}},
       {{"src", "C"}, {"bak", "S"}, {"other", "O"}}},
      {"no source, an old backup", {{"bak", "OLD"}, {"c.bmp", "C"}}, {{"src", "C"}, {"bak", "OLD"}}},
      {"no source, no backup", {{"c.bmp", "C"}}, {{"src", "C"}}},
  };
  for (const Replacement& rep : {kReplaceA, kReplaceB}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rep.command) + ": " + c.what);
      FolderRun r;
      r.folder.set(named(rep, c.before));
      const Surface shown = testing::filled(3, 3, 5);
      r.surfaces.result = shown;
      r.host.imageShown = true;

      const CommandResult result = r.run(rep.command);
      EXPECT_EQ(result.outcome, Outcome::done);
      // Comparing the whole state also catches a c.bmp left behind, since the result is moved, not
      // copied.
      EXPECT_EQ(r.folder.state(), named(rep, c.after));
      EXPECT_EQ(r.host.events, (Events{rep.ask, rep.done}));
      expectViewUntouched(r, shown);
    }
  }
}

TEST(ReplaceSourceByResult, WithoutResultShowsHelpAndTouchesNothing) {
  for (const Replacement& rep : {kReplaceA, kReplaceB}) {
    for (const char* result : {"", kDirectory.c_str()}) {
      FolderRun r;
      FolderState before = named(rep, {{"src", "S"}, {"bak", "OLD"}});
      // One round leaves c.bmp out and the other puts a directory there; both have to count as
      // having no result, and the help view comes up without the question being asked.
      if (*result) before["c.bmp"] = result;
      r.folder.set(before);
      EXPECT_EQ(r.run(rep.command).outcome, Outcome::missingSource);
      EXPECT_EQ(r.folder.state(), before);
      EXPECT_EQ(r.host.events, Events{"help"});
    }
  }
}

TEST(ReplaceSourceByResult, CancelTouchesNothing) {
  for (const Replacement& rep : {kReplaceA, kReplaceB}) {
    FolderRun r;
    const FolderState before = named(rep, {{"src", "S"}, {"bak", "OLD"}, {"c.bmp", "C"}});
    r.folder.set(before);
    // The question comes before any file step, so a refusal must leave even the old backup in
    // place.
    r.host.answerOk = false;
    EXPECT_EQ(r.run(rep.command).outcome, Outcome::cancelled);
    EXPECT_EQ(r.folder.state(), before);
    EXPECT_EQ(r.host.events, Events{rep.ask});
  }
}

TEST(ReplaceSourceByResult, AfterAReplacementTheFormerResultIsTheSource) {
  FolderRun r;
  const Surface former = testing::randomSurface(2, 3, 7);
  r.writePicture("a.bmp", testing::randomSurface(4, 4, 8));
  r.writePicture("c.bmp", former);
  ASSERT_EQ(r.run("menuMzz4").outcome, Outcome::done);

  // Drops the question and the closing message of the first replacement, so that the check below
  // sees just the two help views.
  r.host.events.clear();
  EXPECT_EQ(r.run("menuMzz4").outcome, Outcome::missingSource);  // no new result yet
  EXPECT_EQ(r.run("loadc").outcome, Outcome::missingSource);
  EXPECT_EQ(r.host.events, (Events{"help", "help"}));

  EXPECT_EQ(r.run("abmp").outcome, Outcome::done);
  EXPECT_EQ(r.surfaces.result, former);
}

// Puts a directory where one file step's target should be just before that
// step runs, the way another program could; the steps are counted from 0.
class ObstructedFiles final : public SurfaceFiles {
 public:
  // Keeps a reference to the real files, which must outlive this object. Deletes and renames count
  // as steps; looking up, loading and saving pass straight through and don't move the count.
  ObstructedFiles(FolderFiles& real, int step, std::string at) : real_(real), step_(step), at_(std::move(at)) {}

  bool fileExists(std::string_view name) override { return real_.fileExists(name); }
  bool loadSurface(Surface& s, std::string_view name, Failure& reason) override {
    return real_.loadSurface(s, name, reason);
  }
  bool saveSurfaceImage(const Surface& s, std::string_view name, Failure& reason) override {
    return real_.saveSurfaceImage(s, name, reason);
  }
  bool deleteFile(std::string_view name, Failure& reason) override {
    beforeStep();
    return real_.deleteFile(name, reason);
  }
  bool renameFile(std::string_view from, std::string_view to, Failure& reason) override {
    beforeStep();
    return real_.renameFile(from, to, reason);
  }

 private:
  void beforeStep() {
    // The count goes up on every call, whether or not it matches, so the obstruction is placed at
    // most once. With step_ 1 the first call compares 0 and passes, and the second matches; with
    // -1 no call does.
    if (steps_++ != step_) return;
    const auto path = real_.pathOf(at_);
    // The name has to be free before a directory can be made there. It may be free already, as
    // when the step before has just deleted the old backup; remove then does nothing.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
  }

  FolderFiles& real_;
  int step_;
  std::string at_;
  int steps_ = 0;
};

TEST(ReplaceSourceByResult, FailingStepStopsThereAndALaterRunCompletes) {
  struct Case {
    const char* what;
    FolderState before;
    int obstructedStep;  // -1: the obstruction is there from the start
    const char* obstructed;
    // Without the "message: " prefix, which the check adds.
    std::string message;
    FolderState after;
    FolderState completed;  // after the obstruction is gone and the command ran again
  };
  const FolderState replaced{{"a.bmp", "C"}, {"a_bak.bmp", "S"}};
  // The system's text for a target that already exists: the rename has to refuse such a target
  // instead of replacing it.
  const std::string exists = "\rFile exists";
  // With a source and an old backup the steps are 0, delete the backup; 1, rename a.bmp to
  // a_bak.bmp; 2, rename c.bmp to a.bmp. A directory under the backup's name is not deleted, so
  // there the first rename is what fails. A directory under the source's name counts as no source,
  // so OLD is kept and just c.bmp is to be renamed.
  const Case cases[] = {
      {"deleting the old backup",
       {{"a.bmp", "S"}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}},
       0,
       "a_bak.bmp",
       "a_bak.bmp を削除できませんでした。\rIs a directory",
       {{"a.bmp", "S"}, {"a_bak.bmp", kDirectory}, {"c.bmp", "C"}},
       replaced},
      {"renaming the source, old backup deleted",
       {{"a.bmp", "S"}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}},
       1,
       "a_bak.bmp",
       "a.bmp の名前を a_bak.bmp に変更できませんでした。" + exists,
       {{"a.bmp", "S"}, {"a_bak.bmp", kDirectory}, {"c.bmp", "C"}},
       replaced},
      {"renaming the source onto a directory",
       {{"a.bmp", "S"}, {"a_bak.bmp", kDirectory}, {"c.bmp", "C"}},
       -1,
       "a_bak.bmp",
       "a.bmp の名前を a_bak.bmp に変更できませんでした。" + exists,
       {{"a.bmp", "S"}, {"a_bak.bmp", kDirectory}, {"c.bmp", "C"}},
       replaced},
      {"renaming the result, source already backed up",
       {{"a.bmp", "S"}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}},
       2,
       "a.bmp",
       "c.bmp の名前を a.bmp に変更できませんでした。" + exists,
       {{"a.bmp", kDirectory}, {"a_bak.bmp", "S"}, {"c.bmp", "C"}},
       replaced},
      {"renaming the result onto a directory",
       {{"a.bmp", kDirectory}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}},
       -1,
       "a.bmp",
       "c.bmp の名前を a.bmp に変更できませんでした。" + exists,
       {{"a.bmp", kDirectory}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}},
       {{"a.bmp", "C"}, {"a_bak.bmp", "OLD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderRun r;
    r.folder.set(c.before);
    const Surface shown = testing::filled(3, 3, 5);
    r.surfaces.result = shown;
    r.host.imageShown = true;
    ObstructedFiles obstructed(r.files, c.obstructedStep, c.obstructed);

    const CommandResult result = r.run("menuMzz4", obstructed);
    EXPECT_EQ(result.outcome, Outcome::fileFailed);
    // Finished steps are not undone. When the last rename fails, S is already in a_bak.bmp and C
    // still in c.bmp, so both pictures are there for the next run.
    EXPECT_EQ(r.folder.state(), c.after);
    EXPECT_EQ(r.host.events, (Events{kReplaceA.ask, "message: " + c.message}));  // no done text
    expectViewUntouched(r, shown);

    // Once the cause is gone, running the command again finishes the job.
    std::filesystem::remove(r.folder / c.obstructed);
    r.host.events.clear();
    // This run goes to the real files without the wrapper. After a failure at step 2 there is no
    // a.bmp any more, so the command must keep the S in a_bak.bmp and just move c.bmp into place.
    EXPECT_EQ(r.run("menuMzz4").outcome, Outcome::done);
    EXPECT_EQ(r.folder.state(), c.completed);
    EXPECT_EQ(r.host.events, (Events{kReplaceA.ask, kReplaceA.done}));
  }
}

// Another program's replacement in the same folder, while this one's question
// is up or while it holds the folder.
TEST(ReplaceSourceByResult, AnotherProgramsReplacementGoesFirst) {
  const FolderState before{{"a.bmp", "S"}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}};
  const FolderState replaced{{"a.bmp", "C"}, {"a_bak.bmp", "S"}};
  const std::string gone = "message: c.bmp の名前を a.bmp に変更できませんでした。\rNo such file or directory";
  const std::string busy =
      "message: a.bmp を置き換えられませんでした。\ranother replacement in the folder is under way";
  {
    SCOPED_TRACE("c.bmp taken while the question is up");
    FolderRun r;
    r.folder.set(before);
    // The hook runs while the question is up and leaves the folder as a finished replacement
    // would. Carrying out the steps regardless would delete a_bak.bmp, the last copy of S, before
    // finding c.bmp gone; the command must fail with both files as they are.
    r.host.whileAsking = [&] { r.folder.set(replaced); };
    EXPECT_EQ(r.run("menuMzz4").outcome, Outcome::fileFailed);
    EXPECT_EQ(r.folder.state(), replaced);  // the old a.bmp, now a_bak.bmp, stays
    EXPECT_EQ(r.host.events, (Events{kReplaceA.ask, gone}));
  }
  struct Held {
    const char* what;
    // A delay has to be shorter than the command's own wait for the folder, or the first case
    // would end as the second does.
    int releasedAfterMs;  // while this run waits for the folder; -1: once it has ended
    Outcome outcome;
    FolderState after;
    std::string told;
  };
  const Held cases[] = {
      {"folder let go of within the wait", 300, Outcome::done, replaced, kReplaceA.done},
      {"folder held past the wait", -1, Outcome::fileFailed, before, busy},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.what);
    FolderRun r;
    r.folder.set(before);
    Failure reason;
    int lock = -1;
    // A wait of zero is enough, as nobody else holds this fresh folder. The lock is taken in the
    // same process as the command, so it has to shut out a second holder there too, not just other
    // processes.
    ASSERT_TRUE(lockFolder(r.folder.path(), std::chrono::milliseconds(0), lock, reason));
    ASSERT_GE(lock, 0);
    std::thread other;
    if (c.releasedAfterMs >= 0) {
      // The release needs a thread of its own because the run below blocks this one while it
      // waits. The thread uses lock by reference and is joined before lock goes out of scope.
      other = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.releasedAfterMs));
        unlockFolder(lock);
      });
    }
    const CommandResult result = r.run("menuMzz4");
    // The state is taken before the folder is released in the held case, so it shows what the run
    // itself left.
    const FolderState after = r.folder.state();
    // The folder is unlocked once in either case: by the thread if one was started, else here. A
    // thread still joinable at its destruction would end the program.
    if (other.joinable()) other.join();
    else unlockFolder(lock);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(after, c.after);
    // The question is asked even when the folder is held; the wait comes after the answer, and its
    // outcome decides the second event.
    EXPECT_EQ(r.host.events, (Events{kReplaceA.ask, c.told}));
  }
}

}  // namespace
}  // namespace quorvel
