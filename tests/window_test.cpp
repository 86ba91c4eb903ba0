// The window on Qt's offscreen platform: menu tree, views, start-up, the
// pixel inspector and commands run through the menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>

#include "platform/bmp_file.h"
#include "platform/os.h"
#include "raster/texts.h"
#include "shell/command_table.h"
#include "shell/form1.h"
#include "shell/menu_tree.h"
#include "shell/reason_texts_ja.h"
#include "support/crafted_pictures.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

// Failures show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::filled;
using testing::randomSurface;

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Answers every message box as a person would, recording its text.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->text());
        if (beforeAnswering) beforeAnswering();
        box->button(box->standardButtons() & answer_ ? answer_ : QMessageBox::Ok)->click();
      }
    });
    timer_.start(1);
  }
  QStringList texts;
  std::function<void()> beforeAnswering;

 private:
  QMessageBox::StandardButton answer_;
  QTimer timer_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { freshWindow(); }
  // An empty folder and a new window on it.
  void freshWindow() {
    window.reset();
    folder.set({});
    window = std::make_unique<Form1>(folder.path());
    window->show();
    QApplication::processEvents();
  }
  void TearDown() override { window.reset(); }
  void put(const char* name, const Surface& s) {
    Failure reason;
    ASSERT_TRUE(writeBmpFile(folder / name, s, reason)) << englishText(reason);
  }
  Surface read(const char* name) {
    Surface s;
    Failure reason;
    EXPECT_TRUE(readBmpFile(folder / name, s, reason)) << englishText(reason);
    return s;
  }
  void press(int x, int y) {
    QWidget* view = window->picture(3);
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), view->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  }
  // Runs the "a" item on `a` as a.bmp, answering any box it shows.
  void showA(const Surface& a) {
    put("a.bmp", a);
    BoxAnswerer boxes;
    action("a")->trigger();
  }
  void putBytes(const char* name, const std::string& bytes) { std::ofstream(folder / name, std::ios::binary) << bytes; }
  QAction* action(const char* name) { return window->findChild<QAction*>(name); }
  // The names of the shown items that carry a command (no submenus or
  // separators), all of them or only those enabled now.
  QStringList commandItems(bool onlyEnabled) {
    QStringList names;
    const auto tree = menuTree();
    for (size_t i = 0; i < tree.size(); ++i) {
      const bool submenu = i + 1 < tree.size() && tree[i + 1].level > tree[i].level;
      if (submenu || tree[i].caption == "-" || !tree[i].visible) continue;
      if (!onlyEnabled || action(std::string(tree[i].name).c_str())->isEnabled()) names << fromUtf8(tree[i].name);
    }
    return names;
  }
  void expectHelpView() {
    EXPECT_FALSE(window->imageShown());
    EXPECT_TRUE(window->text1()->isVisible());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(window->picture(i)->isVisible()) << i;
    QString help = fromUtf8(kHelpText);
    EXPECT_EQ(window->text1()->toPlainText(), help.replace("\r\n", "\n"));
    const QRect outer = window->frameGeometry();
    EXPECT_EQ(window->text1()->geometry(), QRect(0, 0, qRound(0.98 * outer.width()), qRound(0.6 * outer.height())));
  }

  testing::TempFolder folder;
  std::unique_ptr<Form1> window;
};

TEST_F(WindowTest, MenuTreeHasEveryItemInOrder) {
  QList<QAction*> parents[4];
  parents[1] = window->menuBar()->actions();
  int position[4] = {};
  for (const MenuItem& item : menuTree()) {
    QAction* a = action(std::string(item.name).c_str());
    ASSERT_NE(a, nullptr) << item.name;
    if (item.caption == "-") {
      EXPECT_TRUE(a->isSeparator()) << item.name;
    } else {
      EXPECT_EQ(a->text(), fromUtf8(item.caption)) << item.name;
    }
    EXPECT_EQ(a->isVisible(), item.visible) << item.name;
    // The item stands at its place under its parent.
    ASSERT_LT(position[item.level], parents[item.level].size()) << item.name;
    EXPECT_EQ(parents[item.level][position[item.level]++], a) << item.name;
    if (a->menu()) {
      parents[item.level + 1] = a->menu()->actions();
      position[item.level + 1] = 0;
    }
  }
  EXPECT_EQ(position[1], parents[1].size());
  EXPECT_EQ(window->windowTitle(), "Quorvel");
  EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(WindowTest, StartWithoutUsableArgumentShowsHelp) {
  for (const QString& argument : {QString(), QString::fromStdString((folder / "no such.bmp").string())}) {
    BoxAnswerer boxes;
    window->start(argument);
    expectHelpView();
    EXPECT_TRUE(boxes.texts.isEmpty());
  }
  // The help box follows the window's size.
  window->resize(500, 300);
  QApplication::processEvents();
  expectHelpView();
}

TEST_F(WindowTest, StartWithArgumentRunsStandardAveraging) {
  put("a.bmp", filled(3, 2, 0x000010));
  put("b.bmp", filled(3, 2, 0x000020));
  put("picture.bmp", filled(1, 1, 5));
  BoxAnswerer boxes;
  window->start(QString::fromStdString((folder / "picture.bmp").string()));
  EXPECT_EQ(boxes.texts, QStringList{"終了しました。\nOKを押すと c.bmpとして保存します。"});
  EXPECT_EQ(read("c.bmp"), filled(3, 2, 0x000018));
  EXPECT_EQ(window->windowTitle(), "Quorvel");
  EXPECT_TRUE(window->imageShown());
  EXPECT_TRUE(window->picture(3)->isVisible());
  EXPECT_FALSE(window->text1()->isVisible());
  // The view shows what was saved.
  EXPECT_EQ(window->picture(3)->image().pixel(2, 1), qRgb(0x18, 0, 0));
  // A resize keeps the result shown.
  window->resize(400, 300);
  QApplication::processEvents();
  EXPECT_TRUE(window->picture(3)->isVisible());
}

TEST_F(WindowTest, StartWithArgumentButMissingSourceShowsHelp) {
  put("a.bmp", filled(3, 2, 1));
  BoxAnswerer boxes;
  window->start(QString::fromStdString((folder / "a.bmp").string()));
  expectHelpView();
  EXPECT_FALSE(fs::exists(folder / "c.bmp"));
}

TEST_F(WindowTest, HelpItemThenResizeKeepsHelp) {
  showA(filled(2, 2, 1));
  EXPECT_TRUE(window->imageShown());
  action("HelpForm")->trigger();
  expectHelpView();
  window->resize(450, 250);
  QApplication::processEvents();
  expectHelpView();
}

TEST_F(WindowTest, PixelInspectorShowsPositionAndColour) {
  Surface a = filled(40, 40, 0);
  a.row(34)[12] = 8421504;
  showA(a);
  press(0, 0);
  EXPECT_EQ(window->windowTitle(), "(0,0) 0 0");
  press(12, 34);
  EXPECT_EQ(window->windowTitle(), "(12,34) 8421504 808080");
}

TEST_F(WindowTest, CommandChosenDuringAnotherIsRefused) {
  put("a.bmp", randomSurface(8, 30, 1));
  BoxAnswerer boxes;
  int tried = 0;
  QTimer::singleShot(0, window.get(), [&] {
    ++tried;
    action("HelpForm")->trigger();
    window->runMenuItem("HelpForm");
    window->runMenuItem("menuMz1");
  });
  action("a")->trigger();
  EXPECT_EQ(tried, 1);
  EXPECT_TRUE(window->imageShown());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(read("c.bmp"), read("a.bmp"));
}

TEST_F(WindowTest, EndDuringCommandEndsAtOnceWithoutResult) {
  put("a.bmp", randomSurface(8, 30, 1));
  BoxAnswerer boxes;
  QTimer::singleShot(0, window.get(), [&] { action("menuEnd")->trigger(); });
  action("a")->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(fs::exists(folder / "c.bmp"));
  EXPECT_TRUE(boxes.texts.isEmpty());
  // The scan stopped after the row during which 終了 was chosen.
  EXPECT_EQ(window->windowTitle(), "1");
}

// While a command runs only 終了 can be chosen; every way the command can end
// gives the other items back.
TEST_F(WindowTest, ItemsDisabledWhileRunningAndEnabledAfterEachEnding) {
  struct Ending {
    const char* how;
    const char* item;
    std::function<void()> prepare;
    bool handsOverEvents;  // the window handles events during the run
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    bool closeDuring = false;
  };
  const Ending endings[] = {
      {"saved", "a", [this] { put("a.bmp", filled(4, 4, 7)); }, true},
      {"missing source", "menuMxx2", [] {}, false},
      {"unreadable a.bmp", "a", [this] { putBytes("a.bmp", "not a picture"); }, true},
      {"unwritable c.bmp", "a",
       [this] {
         put("a.bmp", filled(4, 4, 7));
         fs::create_directory(folder / "c.bmp");
       },
       true},
      {"cancelled replacement", "menuMzz4", [this] { put("c.bmp", filled(2, 2, 1)); }, true, QMessageBox::Cancel},
      {"program ending", "menuMxx2",
       [this] {
         put("a.bmp", filled(4, 9, 7));
         put("b.bmp", filled(4, 9, 9));
       },
       true, QMessageBox::Ok, true},
  };
  for (const Ending& e : endings) {
    freshWindow();
    e.prepare();
    const QStringList all = commandItems(false);
    ASSERT_EQ(commandItems(true), all) << e.how;
    bool seenRunning = false;
    auto whileRunning = [&] {
      if (!window->commandRunning() || seenRunning) return;
      seenRunning = true;
      EXPECT_EQ(commandItems(true), QStringList{"menuEnd"}) << e.how;
      if (e.closeDuring) window->close();
    };
    BoxAnswerer boxes(e.answer);
    boxes.beforeAnswering = whileRunning;
    QTimer::singleShot(0, window.get(), whileRunning);
    action(e.item)->trigger();
    EXPECT_EQ(seenRunning, e.handsOverEvents) << e.how;
    EXPECT_FALSE(window->commandRunning()) << e.how;
    EXPECT_EQ(commandItems(true), all) << e.how;
    QApplication::processEvents();  // lets the timer above go before the next case
  }
}

TEST_F(WindowTest, ClosingDuringCommandWritesNothing) {
  put("a.bmp", randomSurface(8, 30, 1));
  BoxAnswerer boxes;
  QTimer::singleShot(0, window.get(), [&] { window->close(); });
  action("a")->trigger();
  EXPECT_FALSE(fs::exists(folder / "c.bmp"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(boxes.texts.isEmpty());
}

// Sources large enough to be read in blocks: between the blocks the window
// handles its events, so 終了 or closing the window during the loads ends
// the command there, before the scan, with nothing written or told.
TEST_F(WindowTest, EndingWhileTheSourcesLoadStopsTheLoad) {
  struct Case {
    const char* item;
    bool byMenu;  // 終了, or closing the window
  };
  // "start": started with a.bmp as its argument, which it loads before the averaging.
  const Case cases[] = {{"menuMxx2", true}, {"menuMxx2", false}, {"abmp", false},
                        {"menuMxx1", true}, {"start", false},    {"start", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + (c.byMenu ? " 終了" : " closing"));
    freshWindow();
    // More than the 1 MiB from which a file is read in blocks.
    put("a.bmp", randomSurface(600, 600, 1));
    put("b.bmp", randomSurface(600, 600, 2));
    bool loading = false;
    QTimer::singleShot(0, window.get(), [&] {
      loading = window->commandRunning() && window->surfaces().a.empty() && window->surfaces().result.empty();
      if (c.byMenu) {
        action("menuEnd")->trigger();
      } else {
        window->close();
      }
    });
    BoxAnswerer boxes;
    if (std::string(c.item) == "start") {
      window->start(QString::fromStdString((folder / "a.bmp").string()));
    } else {
      action(c.item)->trigger();
    }
    EXPECT_TRUE(loading);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->surfaces().result.empty());
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_FALSE(fs::exists(folder / "c.bmp"));
  }
}

// After OK c.bmp is saved in blocks, and a run-length picture (a small file
// can hold a large one) decoded in blocks, between which the window handles
// its events: 終了 or closing the window then stops the save, the earlier
// c.bmp left as it was, or the load, before the picture is shown.
TEST_F(WindowTest, EndingWhileCbmpIsSavedOrARunLengthPictureDecodesStopsThere) {
  const auto temporaryFile = [&] {
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename().string().starts_with("c.bmp.")) return true;
    }
    return false;
  };
  struct Case {
    bool saving;  // or decoding
    bool byMenu;  // 終了, or closing the window
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.saving ? "saving" : "decoding") + (c.byMenu ? " 終了" : " closing"));
    freshWindow();
    const testing::Bytes rle = testing::bmpRle8File(2000, 1500);
    ASSERT_LT(rle.size(), bmp::kStreamFrom);  // read whole: only its decoding can yield
    if (c.saving) {
      // More than the 1 MiB of rows c.bmp is written in at a time.
      put("a.bmp", randomSurface(800, 800, 1));
      put("b.bmp", randomSurface(800, 800, 2));
      putBytes("c.bmp", "earlier");
    } else {
      putBytes("a.bmp", testing::textOf(rle));
    }
    bool stopped = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (stopped || !window->commandRunning() || (c.saving && !temporaryFile())) return;
      stopped = true;
      if (c.byMenu) {
        action("menuEnd")->trigger();
      } else {
        window->close();
      }
    });
    watch.start(0);
    BoxAnswerer boxes;
    action(c.saving ? "menuMxx2" : "abmp")->trigger();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(temporaryFile());
    if (c.saving) {
      EXPECT_EQ(boxes.texts.size(), 1);  // the finish message alone
      std::ifstream in(folder / "c.bmp");
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      EXPECT_TRUE(bytes == "earlier") << bytes.size() << " bytes";
    } else {
      EXPECT_TRUE(window->surfaces().result.empty());
      EXPECT_TRUE(boxes.texts.isEmpty());
    }
  }
}

TEST_F(WindowTest, ClosingDuringFinishMessageWritesNothing) {
  put("a.bmp", randomSurface(4, 4, 1));
  BoxAnswerer boxes;
  boxes.beforeAnswering = [&] { window->close(); };
  action("a")->trigger();
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_FALSE(fs::exists(folder / "c.bmp"));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, RowsAppearAsTheyAreWritten) {
  put("a.bmp", filled(4, 3, 0x0000FF));
  put("b.bmp", filled(4, 3, 0x0000FF));
  std::vector<QRgb> bottomRowDuringScan;
  // Watch the view's image during the scan: the base image (b.bmp) shows
  // until the scan reaches a row.
  put("b.bmp", filled(4, 3, 0x000001));
  QTimer::singleShot(0, window.get(), [&] { bottomRowDuringScan.push_back(window->picture(3)->image().pixel(0, 2)); });
  BoxAnswerer boxes;
  action("menuMxx2")->trigger();
  ASSERT_EQ(bottomRowDuringScan.size(), 1u);
  EXPECT_EQ(bottomRowDuringScan[0], qRgb(1, 0, 0));
  EXPECT_EQ(window->picture(3)->image().pixel(0, 2), qRgb(128, 0, 0));
}

// Commands that show a picture without the frame leave imageShown alone: run
// from the help view, the next resize brings the help view back.
TEST_F(WindowTest, RasterAndShowCommandsLeaveHelpViewToReturnOnResize) {
  put("a.bmp", filled(3, 3, 0x00FF00));
  put("b.bmp", filled(3, 3, 0x0000FF));
  for (const char* name : {"menuMxx1", "menuBitBltSRCERASE", "menuBitBltSRCINVERT", "abmp", "bbmp", "loadc"}) {
    action("HelpForm")->trigger();
    BoxAnswerer boxes;
    action(name)->trigger();
    EXPECT_FALSE(window->imageShown()) << name;
    EXPECT_TRUE(window->picture(3)->isVisible()) << name;
    EXPECT_FALSE(window->text1()->isVisible()) << name;
    window->resize(window->width() + 10, window->height());
    QApplication::processEvents();
    expectHelpView();
  }
  // SRCINVERT of green over blue
  EXPECT_EQ(read("c.bmp"), filled(3, 3, 0x00FFFF));
}

TEST_F(WindowTest, ShowCommandShowsTheFileAndKeepsImageView) {
  put("a.bmp", filled(2, 2, 0x000080));
  put("b.bmp", filled(5, 4, 0x112233));
  BoxAnswerer boxes;
  action("a")->trigger();
  action("bbmp")->trigger();
  EXPECT_TRUE(window->imageShown());
  EXPECT_EQ(window->picture(3)->size(), QSize(5, 4));
  EXPECT_EQ(window->picture(3)->image().pixel(4, 3), qRgb(0x33, 0x22, 0x11));
  EXPECT_EQ(window->windowTitle(), "Quorvel");
}

// The replace commands ask first: Cancel touches no file, OK replaces.
TEST_F(WindowTest, ReplaceCommandsAskAndCancelTouchesNothing) {
  struct Case {
    const char* item;
    const char* source;
    const char* backup;
  };
  for (const Case c : {Case{"menuMzz4", "a.bmp", "a_bak.bmp"}, Case{"menuMzz5", "b.bmp", "b_bak.bmp"}}) {
    SCOPED_TRACE(c.item);
    put(c.source, filled(2, 1, 0x000011));
    put("c.bmp", filled(2, 1, 0x000022));
    {
      BoxAnswerer boxes(QMessageBox::Cancel);
      action(c.item)->trigger();
      ASSERT_EQ(boxes.texts.size(), 1);
      EXPECT_TRUE(boxes.texts[0].startsWith(QString(c.source) + "をc.bmpで置き換えます。"))
          << boxes.texts[0].toStdString();
      EXPECT_EQ(read(c.source), filled(2, 1, 0x000011));
      EXPECT_EQ(read("c.bmp"), filled(2, 1, 0x000022));
      EXPECT_FALSE(fs::exists(folder / c.backup));
    }
    BoxAnswerer boxes(QMessageBox::Ok);
    action(c.item)->trigger();
    EXPECT_EQ(boxes.texts.size(), 2);  // the question, then the replaced notice
    EXPECT_EQ(read(c.source), filled(2, 1, 0x000022));
    EXPECT_EQ(read(c.backup), filled(2, 1, 0x000011));
    EXPECT_FALSE(fs::exists(folder / "c.bmp"));
  }
}

TEST_F(WindowTest, OpenFolderStartsBrowserOnProgramFolderOrSaysWhichFolder) {
  for (const bool started : {true, false}) {
    std::vector<fs::path> opened;
    window->openFolder = [&](const fs::path& p) {
      opened.push_back(p);
      return started;
    };
    BoxAnswerer boxes;
    action("menuOpenFolder")->trigger();
    EXPECT_EQ(opened, std::vector<fs::path>{folder.path()});
    if (started) {
      EXPECT_TRUE(boxes.texts.isEmpty());
    } else {
      EXPECT_EQ(boxes.texts,
                QStringList{"フォルダを開けませんでした。\n" + QString::fromStdString(folder.path().string())});
    }
  }
}

// The window's boxes give the reason in Japanese.
TEST_F(WindowTest, BoxesGiveTheReasonInJapanese) {
  int held = -1;  // the folder's lock, as another program would hold it
  struct Case {
    const char* what;
    const char* item;
    std::function<void()> prepare;
    QString box;
  };
  std::string truncated(54 + 3 * 4, '\0');  // a 2 x 2 picture's headers, then too few pixels
  {
    Surface s = filled(2, 2, 1);
    put("x.bmp", s);
    std::ifstream in(folder / "x.bmp", std::ios::binary);
    in.read(truncated.data(), std::streamsize(truncated.size()));
  }
  const Case cases[] = {
      {"a.bmp is no picture", "a", [this] { putBytes("a.bmp", "not a picture at all"); },
       "a.bmp を読み込めませんでした。\nBMPファイルではありません。"},
      {"a.bmp cut short", "menuMz1", [&] { putBytes("a.bmp", truncated); },
       "a.bmp を読み込めませんでした。\n画素データが途中で切れています。"},
      {"c.bmp is a folder", "a",
       [this] {
         put("a.bmp", filled(2, 2, 1));
         fs::create_directory(folder / "c.bmp");
       },
       "c.bmp を保存できませんでした。\nファイルではなくフォルダです。"},
      {"the backup is a folder", "menuMzz4",
       [this] {
         put("a.bmp", filled(2, 2, 1));
         put("c.bmp", filled(2, 2, 2));
         fs::create_directory(folder / "a_bak.bmp");
       },
       "a.bmp の名前を a_bak.bmp に変更できませんでした。\n同じ名前のファイルがすでにあります。"},
      {"another program holds the folder", "menuMzz4",
       [this, &held] {
         put("a.bmp", filled(2, 2, 1));
         put("c.bmp", filled(2, 2, 2));
         Failure reason;
         lockFolder(folder.path(), std::chrono::milliseconds(0), held, reason);
       },
       "a.bmp を置き換えられませんでした。\n同じフォルダで別の置き換えが実行中です。"},
  };
  for (const Case& c : cases) {
    freshWindow();
    c.prepare();
    BoxAnswerer boxes;
    action(c.item)->trigger();
    unlockFolder(held);
    held = -1;
    ASSERT_FALSE(boxes.texts.isEmpty()) << c.what;
    EXPECT_EQ(boxes.texts.back(), c.box) << c.what;
  }
}

// A reason without a Japanese text yet gives the system's English one, never
// nothing; the details a reason carries stay in its text.
TEST(JapaneseReasonTexts, FallBackOnEnglishAndKeepDetails) {
  EXPECT_EQ(japaneseReasonText(systemFailure(EDOM)), englishText(systemFailure(EDOM)));
  EXPECT_FALSE(englishText(systemFailure(EDOM)).empty());
  EXPECT_EQ(japaneseReasonText(systemFailure(ENOSPC)), "ディスクの空き容量が足りません。");
  EXPECT_EQ(japaneseReasonText(failureOf(FailureKind::unknownCompression, 9)), "対応していない圧縮形式です（9）。");
  EXPECT_EQ(japaneseReasonText(failureOf(FailureKind::unknownCompression, static_cast<int>(0x80000000u))),
            "対応していない圧縮形式です（2147483648）。");
  EXPECT_EQ(japaneseReasonText(failureOf(FailureKind::unsupportedDepth, 64)),
            "対応していない色数です（64ビット/ピクセル）。");
  // Every kind of the program's own has a Japanese text, not the English
  // fallback (which is never empty, so only this comparison can fail).
  for (int k = int(FailureKind::notEnoughMemory); k <= int(FailureKind::folderBusy); ++k) {
    const Failure reason = failureOf(FailureKind(k));
    EXPECT_NE(japaneseReasonText(reason), englishText(reason)) << k;
  }
  // So has every system error that reading, writing, renaming and locking
  // meet, on local and network folders alike.
  for (const int error :
       {EINVAL,      ESTALE,    ENOTCONN,  ETIMEDOUT, ECONNRESET, ECONNABORTED, EHOSTDOWN, EHOSTUNREACH, ENETDOWN,
        ENETUNREACH, ENOLINK,   EREMOTEIO, EPROTO,    ENOLCK,     EAGAIN,       EINTR,     ENXIO,        ENODEV,
        ENOMEDIUM,   EOVERFLOW, ENOTSUP,   ENOSYS,    EMLINK,     ENOTEMPTY,    EUCLEAN,   EBADMSG,      EILSEQ,
        ENOKEY,      EIO,       ENOSPC,    EDQUOT,    EROFS,      EACCES,       EPERM,     EBUSY}) {
    const Failure reason = systemFailure(error);
    EXPECT_NE(japaneseReasonText(reason), englishText(reason)) << englishText(reason);
  }
}

TEST_F(WindowTest, RestoredSizeIsTheOuterSize) {
  ASSERT_EQ(window->windowState(), Qt::WindowNoState);
  // 6195 x 2370 twips, frame included.
  EXPECT_EQ(window->frameGeometry().size(), QSize(413, 158));
  EXPECT_NE(window->size(), window->frameGeometry().size());
  // A window given another size before it is shown keeps that size.
  Form1 sized(folder.path());
  sized.resize(600, 400);
  sized.show();
  QApplication::processEvents();
  EXPECT_EQ(sized.size(), QSize(600, 400));
}

TEST_F(WindowTest, SmallPictureStaysAtOriginWithoutScrollBars) {
  showA(filled(30, 20, 5));
  QScrollArea* area = window->pictureArea();
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  const QWidget* client = window->centralWidget();
  EXPECT_EQ(window->picture(3)->mapTo(window.get(), QPoint(0, 0)), client->mapTo(window.get(), QPoint(0, 0)));
}

TEST_F(WindowTest, LargeResultScrollsToItsFarCorner) {
  Surface a = filled(4000, 3000, 0x102030);
  a.row(2999)[3999] = 0xABCDEF;
  showA(a);
  ASSERT_EQ(window->picture(3)->size(), QSize(4000, 3000));
  QScrollArea* area = window->pictureArea();
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  QApplication::processEvents();
  // The viewport's last pixel shows the picture's last pixel.
  QWidget* viewport = area->viewport();
  const QPoint corner(viewport->width() - 1, viewport->height() - 1);
  ASSERT_EQ(viewport->childAt(corner), window->picture(3));
  const QPoint p = window->picture(3)->mapFrom(viewport, corner);
  press(p.x(), p.y());
  EXPECT_EQ(window->windowTitle(), "(3999,2999) 11259375 ABCDEF");
}

TEST_F(WindowTest, EndClosesTheWindow) {
  action("menuEnd")->trigger();
  EXPECT_FALSE(window->isVisible());
}

// A window whose caption throws when it is set to `throwAt`: a fault inside
// a running command, at the point the running caption goes up.
class FaultyForm1 final : public Form1 {
 public:
  using Form1::Form1;
  std::string throwAt;
  std::function<void()> fault;

  void setCaption(std::string_view text) override {
    if (fault && text == throwAt) fault();
    Form1::setCaption(text);
  }
};

TEST_F(WindowTest, CommandThatThrowsIsToldAndTheWindowGoesOn) {
  const Surface a = randomSurface(5, 4, 1), b = randomSurface(5, 4, 2);
  put("a.bmp", a);
  put("b.bmp", b);
  put("c.bmp", filled(2, 2, 7));
  const Surface oldResult = read("c.bmp");
  const std::string lead = "コマンドを最後まで実行できませんでした。\n";
  const fs::path shut = folder / "shut";
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::function<QString(const Form1&)> told;  // the box's text after the lead line
  };
  const Case cases[] = {
      {"an error of the program", [] { throw std::logic_error("injected fault"); },
       [](const Form1&) { return QString("内部エラー: injected fault"); }},
      {"something that is no exception of the library", [] { throw 42; },
       [](const Form1&) { return QString("内部エラー: an unknown exception"); }},
      {"memory running short", [] { throw std::bad_alloc(); },
       [](const Form1& w) { return fromUtf8(w.reasonText(failureOf(FailureKind::notEnoughMemory))); }},
      {"a folder that cannot be entered",
       [&] { throw fs::filesystem_error("status", shut, std::make_error_code(std::errc::permission_denied)); },
       [&](const Form1& w) { return fromUtf8(shut.string()) + "\n" + fromUtf8(w.reasonText(systemFailure(EACCES))); }},
  };
  const CommandEntry* average = findCommand("menuMxx2");
  ASSERT_NE(average, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto faulty = std::make_unique<FaultyForm1>(folder.path());
    faulty->throwAt = std::string(average->params.runningCaption);
    faulty->fault = c.fault;
    faulty->show();
    window = std::move(faulty);
    std::map<QAction*, bool> enabled;
    for (QAction* item : window->findChildren<QAction*>()) enabled[item] = item->isEnabled();
    BoxAnswerer boxes;
    action("menuMxx2")->trigger();

    EXPECT_EQ(boxes.texts, QStringList{fromUtf8(lead) + c.told(*window)});  // and no finish message
    EXPECT_EQ(window->windowTitle(), "Quorvel");
    EXPECT_EQ(read("c.bmp"), oldResult);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->commandRunning());
    for (const auto& [item, was] : enabled) EXPECT_EQ(item->isEnabled(), was) << item->objectName().toStdString();

    // The window is still good for the next command.
    static_cast<FaultyForm1&>(*window).fault = nullptr;
    action("menuMxx2")->trigger();
    EXPECT_EQ(boxes.texts.size(), 2);
    EXPECT_NE(read("c.bmp"), oldResult);
    EXPECT_EQ(window->windowTitle(), "Quorvel");
    put("c.bmp", oldResult);
  }
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
