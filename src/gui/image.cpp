#include "gui/image.h"

#include <QMouseEvent>
#include <QPainter>

namespace gatehouse {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QImage& picture) {
  FPicture = picture;
  if (FAutoSize && !FPicture.isNull()) resize(FPicture.size());
  update();
}

void TImage::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  if (FAutoSize && !FPicture.isNull()) resize(FPicture.size());
}

void TImage::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TImage::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}

bool TImage::event(QEvent* event) {
  // The control holds the mouse from a press on: a release still reaches MouseUp after the control
  // was disabled meanwhile (Qt would drop it), so the press it ends is not left hanging.
  if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
    mouseReleaseEvent(static_cast<QMouseEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

void TImage::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  QPainter painter(this);
  // On a high-DPI screen the picture is stretched to the screen's pixels: smoothly, as the Win32
  // window resamples its pictures.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(0, 0, FPicture);
}

void TImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) FLeftDown = true;
  const QPoint p = event->position().toPoint();
  MouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const bool click = FLeftDown && isEnabled() && rect().contains(p);
    FLeftDown = false;
    if (click) emit clicked();
  }
  MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TImage::enterEvent(QEnterEvent*) {
  emit mouseEntered();
}

void TImage::leaveEvent(QEvent*) {
  emit mouseLeft();
}

}  // namespace gatehouse
