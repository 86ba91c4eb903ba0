#include "shell/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>

#include "platform/bmp_file.h"
#include "platform/os.h"
#include "shell/command_table.h"
#include "shell/help_text.h"
#include "shell/menu_commands.h"

namespace quorvel {

namespace {

constexpr int kTwips = FrameHost::kTwipsPerPixel;

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Boxes show "\r"-separated lines.
QString boxText(std::string_view text) { return fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n')); }

}  // namespace

Form1::Form1(std::filesystem::path programFolder, QWidget* parent)
    : QMainWindow(parent), openFolder(openInFileBrowser), files_(std::move(programFolder)) {
  setObjectName("Form1");
  setWindowTitle("Quorvel");
  setWindowIcon(quorvelIcon());
  // Restored place and size: left 1995, top 2775, width 6195, height 2370 twips.
  move(1995 / kTwips, 2775 / kTwips);
  resize(6195 / kTwips, 2370 / kTwips);

  client_ = new QWidget(this);
  client_->setObjectName("client");
  setCentralWidget(client_);

  text1_ = new QPlainTextEdit(client_);
  text1_->setObjectName("Text1");
  text1_->setPlainText("Text1");
  text1_->setReadOnly(true);
  text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setGeometry(0, 0, 3255 / kTwips, 2295 / kTwips);

  // Created in this order so the result surface lies on top.
  for (int i = 2; i >= 0; --i) {
    pictures_[i] = new SurfaceView(QString("Picture%1").arg(i + 1), client_);
    pictures_[i]->move(0, 0);
  }
  connect(pictures_[2], &SurfaceView::pressed, this, &Form1::inspectPixel);
  buildMenus();
}

void Form1::buildMenus() {
  const auto tree = menuTree();
  // Every leaf is looked up here, once; a menu item without its command is a
  // fault of the program, found before the window shows.
  const MenuJoin join = joinMenus(tree, commandTable());
  if (!join.problems.empty()) {
    std::string text;
    for (const std::string& p : join.problems) text += p + '\n';
    qFatal("The menu tree and the command table disagree:\n%s", text.c_str());
  }
  QMenu* parents[4] = {};
  for (size_t i = 0; i < tree.size(); ++i) {
    const MenuItem& item = tree[i];
    QAction* action = nullptr;
    if (opensSubmenu(tree, i)) {
      QMenu* menu = item.level == 1 ? menuBar()->addMenu(fromUtf8(item.caption))
                                    : parents[item.level - 1]->addMenu(fromUtf8(item.caption));
      menu->setObjectName(fromUtf8(item.name));
      parents[item.level] = menu;
      action = menu->menuAction();
    } else if (item.caption == "-") {
      action = parents[item.level - 1]->addSeparator();
    } else {
      action = item.level == 1 ? menuBar()->addAction(fromUtf8(item.caption))
                               : parents[item.level - 1]->addAction(fromUtf8(item.caption));
      if (const CommandEntry* entry = join.commands[i]) {
        connect(action, &QAction::triggered, this, [this, entry] { runCommand(*entry); });
      }
    }
    action->setObjectName(fromUtf8(item.name));
    action->setVisible(item.visible);
  }
}

void Form1::start(const QString& argument) {
  // The first display lays out the help view through the resize handling.
  if (argument.isEmpty() || !isOrdinaryFile(argument.toStdString())) {
    showHelp();
    return;
  }
  text1_->hide();
  pictures_[2]->show();
  pictures_[0]->move(0, 0);
  // The named picture goes into surface A; the averaging then loads a.bmp over
  // it, so an unreadable one changes nothing and is not reported.
  Surface picture;
  Failure reason;
  if (readBmpFile(argument.toStdString(), picture, reason)) surfaces_.a = std::move(picture);
  runMenuItem("menuMxx2");
}

void Form1::runMenuItem(const QString& name) {
  const CommandEntry* entry = findCommand(name.toStdString());
  if (!entry) qFatal("No command is named %s", qPrintable(name));
  runCommand(*entry);
}

void Form1::runCommand(const CommandEntry& entry) {
  if (running_) {
    QApplication::beep();
    return;
  }
  switch (entry.action) {
    case WindowAction::showHelp:
      showHelp();
      return;
    case WindowAction::endProgram:
      close();
      return;
    case WindowAction::openFolder:
      if (openFolder) openFolder(files_.folder());
      return;
    case WindowAction::none:
      break;
  }
  running_ = true;
  CommandContext ctx{*this, files_, surfaces_};
  entry.run(ctx, entry.params);
  running_ = false;
  if (closing_) close();
}

void Form1::inspectPixel(int x, int y) {
  const ColorValue v = readPoint(surfaces_.result, x, y);
  setWindowTitle(QString("(%1,%2) %3 %4").arg(x).arg(y).arg(v).arg(QString::number(uint32_t(v), 16).toUpper()));
}

void Form1::setCaption(std::string_view text) { setWindowTitle(fromUtf8(text)); }

void Form1::showMessage(std::string_view text) {
  QMessageBox box(QMessageBox::NoIcon, "Quorvel", boxText(text), QMessageBox::Ok, this);
  box.exec();
}

bool Form1::askOkCancel(std::string_view text) {
  QMessageBox box(QMessageBox::NoIcon, "Quorvel", boxText(text), QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

void Form1::showHelp() {
  imageShown_ = false;
  for (SurfaceView* p : pictures_) p->hide();
  QString help = fromUtf8(kHelpText);
  help.replace("\r\n", "\n");
  text1_->setPlainText(help);
  const QRect outer = frameGeometry();
  text1_->setGeometry(0, 0, qRound(0.98 * outer.width()), qRound(0.6 * outer.height()));
  for (SurfaceView* p : pictures_) p->hide();
  text1_->show();
}

void Form1::enterImageView() {
  imageShown_ = true;
  showResultSurface();
}

void Form1::showResultSurface() {
  text1_->hide();
  pictures_[2]->show();
}

void Form1::hideSources() {
  pictures_[0]->hide();
  pictures_[1]->hide();
  pictures_[2]->move(0, 0);
}

void Form1::placeSourcesOffscreen() {
  const QSize screen = this->screen() ? this->screen()->size() : QSize(1920, 1080);
  pictures_[0]->showSurface(surfaces_.a);
  pictures_[1]->showSurface(surfaces_.b);
  pictures_[0]->move(0, 2 * screen.height());
  pictures_[0]->show();
  pictures_[1]->move(2 * screen.width(), 0);
  pictures_[1]->show();
  pictures_[2]->move(0, 0);
}

void Form1::resultReloaded() { pictures_[2]->showSurface(surfaces_.result); }

bool Form1::yieldToWindow(int firstRow, int lastRow) {
  pictures_[2]->showRows(surfaces_.result, firstRow, lastRow);
  QCoreApplication::processEvents();
  return !closing_;
}

void Form1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!imageShown_) showHelp();
}

void Form1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The running command stops at its next yield and writes nothing; the
    // window closes when it has returned.
    closing_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace quorvel
