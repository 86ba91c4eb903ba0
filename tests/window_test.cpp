// The window on Qt's offscreen platform: menu tree, views, start-up, the
// pixel inspector and commands run through the menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "platform/bmp_file.h"
#include "shell/form1.h"
#include "shell/help_text.h"
#include "shell/menu_tree.h"
#include "support/fakes.h"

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
  void SetUp() override {
    folder = fs::temp_directory_path() / ("quorvel-window-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    window = std::make_unique<Form1>(folder);
    window->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    fs::remove_all(folder);
  }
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
  QAction* action(const char* name) { return window->findChild<QAction*>(name); }
  void expectHelpView() {
    EXPECT_FALSE(window->imageShown());
    EXPECT_TRUE(window->text1()->isVisible());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(window->picture(i)->isVisible()) << i;
    QString help = fromUtf8(kHelpText);
    EXPECT_EQ(window->text1()->toPlainText(), help.replace("\r\n", "\n"));
    const QRect outer = window->frameGeometry();
    EXPECT_EQ(window->text1()->geometry(), QRect(0, 0, qRound(0.98 * outer.width()), qRound(0.6 * outer.height())));
  }

  fs::path folder;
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
  put("a.bmp", filled(2, 2, 1));
  BoxAnswerer boxes;
  action("a")->trigger();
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
  put("a.bmp", a);
  BoxAnswerer boxes;
  action("a")->trigger();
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
    action("menuEnd")->trigger();
  });
  action("a")->trigger();
  EXPECT_EQ(tried, 1);
  EXPECT_TRUE(window->imageShown());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(read("c.bmp"), read("a.bmp"));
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

TEST_F(WindowTest, OpenFolderStartsBrowserOnProgramFolder) {
  std::vector<fs::path> opened;
  window->openFolder = [&](const fs::path& p) {
    opened.push_back(p);
    return true;
  };
  action("menuOpenFolder")->trigger();
  EXPECT_EQ(opened, std::vector<fs::path>{folder});
}

TEST_F(WindowTest, EndClosesTheWindow) {
  action("menuEnd")->trigger();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
