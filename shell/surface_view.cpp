/*
 * Keeps a converted copy of a surface as a QImage and paints from that copy, so the surface is not
 * needed after a call returns. rowsShown_ links conversion and painting: rows below it are drawn,
 * and the rest of the widget gets the window colour.
 */
#include "shell/surface_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/qt_surface_image.h"

namespace quorvel {

namespace {
constexpr int kDesignSide = 495 / 15;  // design size in pixels before any picture
}

SurfaceView::SurfaceView(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  // Qt then clears nothing beforehand, so paintEvent must fill the whole exposed area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(kDesignSide, kDesignSide);
}

void SurfaceView::showSurface(const Surface& surface, const std::function<bool()>& between) {
  constexpr int kBlockPixels = 1 << 20;
  if (surface.empty()) {
    image_ = {};
    rowsShown_ = 0;
    update();
    return;
  }
  image_ = QImage(surface.width(), surface.height(), QImage::Format_RGB32);
  // The new image's pixels are uninitialised; zero keeps them from being painted.
  rowsShown_ = 0;
  resize(image_.size());
  // For a width of 4000 this gives 262 rows; a very wide surface still advances by one.
  const int rowsPerBlock = std::max(1, kBlockPixels / surface.width());
  while (rowsShown_ < surface.height()) {
    const int end = std::min(surface.height(), rowsShown_ + rowsPerBlock);
    copyRows(surface, image_, rowsShown_, end - 1);
    update(QRect(0, rowsShown_, image_.width(), end - rowsShown_));
    rowsShown_ = end;
    // Not called after the last block, when nothing is left to stop.
    if (rowsShown_ < surface.height() && between && !between()) break;
  }
}

void SurfaceView::showRows(const Surface& surface, int first, int last) {
  if (image_.size() != QSize(surface.width(), surface.height())) {
    showSurface(surface);
    return;
  }
  copyRows(surface, image_, first, last);
  // Both ends are inclusive, hence the 1.
  update(QRect(0, first, image_.width(), last - first + 1));
}

void SurfaceView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  const QRect shown = event->rect() & QRect(0, 0, image_.width(), rowsShown_);
  if (!shown.isEmpty()) painter.drawImage(shown.topLeft(), image_, shown);
}

void SurfaceView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit pressed(p.x(), p.y());
}

}  // namespace quorvel
