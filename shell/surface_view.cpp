#include "shell/surface_view.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/qt_surface_image.h"

namespace quorvel {

namespace {
constexpr int kDesignSide = 495 / 15;  // design size in pixels before any picture
}

SurfaceView::SurfaceView(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(kDesignSide, kDesignSide);
}

void SurfaceView::showSurface(const Surface& surface) {
  image_ = toQImage(surface);
  if (!image_.isNull()) resize(image_.size());
  update();
}

void SurfaceView::showRows(const Surface& surface, int first, int last) {
  if (image_.size() != QSize(surface.width(), surface.height())) {
    showSurface(surface);
    return;
  }
  copyRows(surface, image_, first, last);
  update(QRect(0, first, image_.width(), last - first + 1));
}

void SurfaceView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  if (!image_.isNull()) painter.drawImage(event->rect().topLeft(), image_, event->rect());
}

void SurfaceView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  emit pressed(p.x(), p.y());
}

}  // namespace quorvel
