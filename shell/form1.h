// The main window: menu bar, help box, the three picture surfaces, and the
// host in which the window's commands run.
#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/folder_files.h"
#include "raster/frame_host.h"
#include "raster/surface.h"
#include "shell/command_table.h"
#include "shell/surface_view.h"

namespace quorvel {

class Form1 : public QMainWindow, public FrameHost {
  Q_OBJECT

 public:
  explicit Form1(std::filesystem::path programFolder, QWidget* parent = nullptr);

  // Start-up with the command-line argument text, taken whole.
  void start(const QString& argument);

  // Runs the menu item `name`'s command. While one runs, every other item is
  // disabled and refused, except 終了, which ends the program at once.
  void runMenuItem(const QString& name);
  void runCommand(const CommandEntry& entry);

  bool imageShown() const { return imageShown_; }
  bool commandRunning() const { return running_; }
  const Surfaces& surfaces() const { return surfaces_; }
  QPlainTextEdit* text1() const { return text1_; }
  SurfaceView* picture(int number) const { return pictures_[number - 1]; }
  // Scrolls the result surface when it is larger than the window.
  QScrollArea* pictureArea() const { return pictureArea_; }
  const std::filesystem::path& programFolder() const { return files_.folder(); }

  // Hook for the open-folder command (tests replace it); false when no file
  // browser could be started.
  std::function<bool(const std::filesystem::path&)> openFolder;

  // FrameHost
  void setCaption(std::string_view text) override;
  std::string reasonText(const Failure& reason) const override;
  void showMessage(std::string_view text) override;
  bool askOkCancel(std::string_view text) override;
  void showHelp() override;
  void enterImageView() override;
  void showResultSurface() override;
  void hideSources() override;
  void placeSourcesOffscreen() override;
  void resultReloaded() override;
  bool yieldToWindow(int firstRow, int lastRow) override;
  bool yieldWhileLoading() override;
  bool programEnding() const override { return closing_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildMenus();
  void updateActions();
  void fitRestoredSize();
  void placeResultAtOrigin();
  bool startFileBrowser(const std::filesystem::path& folder);
  void folderNotOpened(const std::filesystem::path& folder);
  void inspectPixel(int x, int y);

  FolderFiles files_;
  Surfaces surfaces_;
  bool imageShown_ = false;
  bool running_ = false;
  bool closing_ = false;
  // The frame and the size that the restored size was last fitted with; the
  // constructor's size assumes no frame.
  QSize fittedFrame_{0, 0};
  QSize fittedSize_;
  QWidget* client_ = nullptr;
  QPlainTextEdit* text1_ = nullptr;
  QScrollArea* pictureArea_ = nullptr;
  SurfaceView* pictures_[3] = {};
  QList<QAction*> commandActions_;  // the items refused while a command runs
};

// The window's icon, drawn in 16 colours at 32 x 32 pixels.
QIcon quorvelIcon();

}  // namespace quorvel
