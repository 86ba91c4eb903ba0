// A picture surface on the screen: shows its image at its own size and
// reports mouse presses in pixel coordinates.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "raster/surface.h"

namespace quorvel {

class SurfaceView : public QWidget {
  Q_OBJECT

 public:
  SurfaceView(const QString& name, QWidget* parent);

  // Takes the whole surface anew and sizes itself to it. A large one is
  // converted a block of rows at a time, calling `between` after each block
  // (the window handles its events there, and the rows converted so far
  // are painted); false from it stops the conversion where it is.
  void showSurface(const Surface& surface, const std::function<bool()>& between = {});
  // Puts rows first..last of the surface on the screen, repainting only them.
  void showRows(const Surface& surface, int first, int last);

  const QImage& image() const { return image_; }

 signals:
  void pressed(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  int rowsShown_ = 0;  // the image's rows that hold the surface's pixels
};

}  // namespace quorvel
