#include "shell/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/bmp_file.h"
#include "platform/os.h"
#include "raster/texts.h"
#include "shell/caught_run.h"
#include "shell/command_table.h"
#include "shell/menu_commands.h"
#include "shell/reason_texts_ja.h"

namespace quorvel {

namespace {

constexpr int kTwips = FrameHost::kTwipsPerPixel;

// Restored size, frame included: 6195 x 2370 twips.
constexpr QSize kRestoredOuterSize(6195 / kTwips, 2370 / kTwips);

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Boxes show "\r"-separated lines.
QString boxText(std::string_view text) { return fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n')); }

}  // namespace

Form1::Form1(std::filesystem::path programFolder, QWidget* parent)
    : QMainWindow(parent), openFolder([this](const std::filesystem::path& folder) { return startFileBrowser(folder); }),
      files_(std::move(programFolder)) {
  setObjectName("Form1");
  setWindowTitle("Quorvel");
  setWindowIcon(quorvelIcon());
  // Restored place: left 1995, top 2775 twips. The size counts the frame,
  // which is known only once the window is on the screen (fitRestoredSize).
  move(1995 / kTwips, 2775 / kTwips);
  fittedSize_ = kRestoredOuterSize;
  resize(fittedSize_);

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

  // The result surface lies in a frameless scroll area filling the client
  // area: a picture that fits stands at (0, 0) with no scroll bars, a larger
  // one can be scrolled to every pixel.
  pictureArea_ = new QScrollArea(client_);
  pictureArea_->setObjectName("pictureArea");
  pictureArea_->setFrameShape(QFrame::NoFrame);
  pictureArea_->viewport()->setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(client_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pictureArea_);
  pictureArea_->hide();

  for (int i = 2; i >= 0; --i) {
    pictures_[i] = new SurfaceView(QString("Picture%1").arg(i + 1), client_);
    pictures_[i]->move(0, 0);
  }
  pictureArea_->setWidget(pictures_[2]);
  pictures_[2]->setAutoFillBackground(false);  // it paints every pixel itself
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
        if (entry->action != WindowAction::endProgram) commandActions_.push_back(action);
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
  // The image view at once, as the averaging's first step would give it:
  // a resize handled while the picture loads keeps it.
  enterImageView();
  pictures_[0]->move(0, 0);
  // The named picture goes into surface A; the averaging then loads a.bmp over
  // it, so an unreadable one changes nothing and is not reported. It loads
  // as a command's sources do, 終了 and closing ending the program there.
  Surface picture;
  Failure reason;
  running_ = true;
  updateActions();
  const bool loaded = readBmpFile(argument.toStdString(), picture, reason, [this] { return yieldWhileLoading(); });
  running_ = false;
  updateActions();
  if (closing_) {
    close();
    return;
  }
  if (loaded) surfaces_.a = std::move(picture);
  runMenuItem("menuMxx2");
}

void Form1::runMenuItem(const QString& name) {
  const CommandEntry* entry = findCommand(name.toStdString());
  if (!entry) qFatal("No command is named %s", qPrintable(name));
  runCommand(*entry);
}

void Form1::runCommand(const CommandEntry& entry) {
  // Ending is never refused: a running command stops at its next row.
  if (running_ && entry.action != WindowAction::endProgram) {
    QApplication::beep();
    return;
  }
  switch (entry.action) {
    case WindowAction::showHelp: showHelp(); return;
    case WindowAction::endProgram: close(); return;
    case WindowAction::openFolder:
      if (openFolder && !openFolder(files_.folder())) folderNotOpened(files_.folder());
      return;
    case WindowAction::none: break;
  }
  // Marks the command as running for as long as it lives, however it ends.
  struct RunningCommand {
    Form1& window;
    explicit RunningCommand(Form1& w) : window(w) {
      window.running_ = true;
      window.updateActions();
    }
    ~RunningCommand() {
      window.running_ = false;
      window.updateActions();
    }
  };
  {
    const RunningCommand running(*this);
    CommandContext ctx{*this, files_, surfaces_};
    runCaught(entry, ctx);  // a command that throws is told in a box; the window goes on
  }
  if (closing_) close();
}

void Form1::updateActions() {
  for (QAction* action : commandActions_) action->setEnabled(!running_);
}

bool Form1::startFileBrowser(const std::filesystem::path& folder) {
  auto launch = openInFileBrowser(folder);
  if (!launch) return false;
  // The launcher may find no browser only after it has started: watch it end
  // without waiting for it, and tell the user once no command is running.
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this, watch, launch, folder] {
    if (!launch->ended || running_) return;
    watch->deleteLater();
    watch->stop();
    if (launch->failed) folderNotOpened(folder);
  });
  watch->start(200);
  return true;
}

void Form1::folderNotOpened(const std::filesystem::path& folder) {
  showMessage(folderNotOpenedMessage(folder.string()));
}

void Form1::inspectPixel(int x, int y) {
  const ColorValue v = readPoint(surfaces_.result, x, y);
  setWindowTitle(QString("(%1,%2) %3 %4").arg(x).arg(y).arg(v).arg(QString::number(uint32_t(v), 16).toUpper()));
}

void Form1::setCaption(std::string_view text) { setWindowTitle(fromUtf8(text)); }

std::string Form1::reasonText(const Failure& reason) const { return japaneseReasonText(reason); }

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
  pictureArea_->hide();
  QString help = fromUtf8(kHelpText);
  help.replace("\r\n", "\n");
  text1_->setPlainText(help);
  const QRect outer = frameGeometry();
  text1_->setGeometry(0, 0, qRound(0.98 * outer.width()), qRound(0.6 * outer.height()));
  text1_->show();
}

void Form1::enterImageView() {
  imageShown_ = true;
  showResultSurface();
}

void Form1::showResultSurface() {
  text1_->hide();
  pictureArea_->show();
  pictures_[2]->show();
}

void Form1::placeResultAtOrigin() {
  pictureArea_->horizontalScrollBar()->setValue(0);
  pictureArea_->verticalScrollBar()->setValue(0);
}

void Form1::hideSources() {
  pictures_[0]->hide();
  pictures_[1]->hide();
  placeResultAtOrigin();
}

void Form1::placeSourcesOffscreen() {
  const QSize screen = this->screen() ? this->screen()->size() : QSize(1920, 1080);
  // Large pictures are converted with the loads' yields.
  const auto between = [this] { return yieldWhileLoading(); };
  pictures_[0]->showSurface(surfaces_.a, between);
  pictures_[1]->showSurface(surfaces_.b, between);
  pictures_[0]->move(0, 2 * screen.height());
  pictures_[0]->show();
  pictures_[1]->move(2 * screen.width(), 0);
  pictures_[1]->show();
  placeResultAtOrigin();
}

void Form1::resultReloaded() {
  pictures_[2]->showSurface(surfaces_.result, [this] { return yieldWhileLoading(); });
}

bool Form1::yieldToWindow(int firstRow, int lastRow) {
  pictures_[2]->showRows(surfaces_.result, firstRow, lastRow);
  QCoreApplication::processEvents();
  return !closing_;
}

bool Form1::yieldWhileLoading() {
  QCoreApplication::processEvents();
  return !closing_;
}

void Form1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  fitRestoredSize();
  if (!imageShown_) showHelp();
}

void Form1::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  fitRestoredSize();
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

void Form1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  fitRestoredSize();
}

void Form1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) fitRestoredSize();
}

// Once the window stands restored and its frame is known, size it so that
// frame and all make the restored size. The window system may tell the
// frame of the restored window only after the restoring, so a changed frame
// fits the size anew; a window that has been given another size keeps it.
void Form1::fitRestoredSize() {
  if (!isVisible() || windowState() != Qt::WindowNoState) return;
  const QSize frame = frameGeometry().size() - size();
  if (frame == fittedFrame_ || size() != fittedSize_) return;
  fittedFrame_ = frame;
  fittedSize_ = kRestoredOuterSize - frame;
  resize(fittedSize_);
}

}  // namespace quorvel
