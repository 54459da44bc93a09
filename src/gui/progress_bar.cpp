/*
 * Draws a progress bar from stored pictures, offsets and values. Each setter changes one field and
 * calls Paint, which composes the whole control into FBuffer and repaints; paintEvent then merely
 * copies that buffer to the screen. The drawing itself is left to ComposeBar, which gets the look,
 * the values and the current size.
 */
#include "gui/progress_bar.h"

#include <QPainter>

#include "gui/skin_qt.h"

namespace gatehouse {

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
}

void TALProgressBar::SetBackground(const QImage& image) {
  FLook.background = Opaque(ToBitmap(image));
  // Resized before Paint, because Compose takes the buffer's size from the widget.
  resize(image.size());
  Paint();
}

void TALProgressBar::SetBar(const QImage& image) {
  FLook.bar = Opaque(ToBitmap(image));
  Paint();
}

void TALProgressBar::SetPeak(const QImage& image) {
  FLook.peak = ToBitmap(image);
  Paint();
}

void TALProgressBar::SetDecoration(const QImage& image) {
  FLook.decoration = ToBitmap(image);
  Paint();
}

void TALProgressBar::SetPeakX(std::int32_t x) {
  FLook.peak_x = x;
  Paint();
}

void TALProgressBar::SetPeakY(std::int32_t y) {
  FLook.peak_y = y;
  Paint();
}

void TALProgressBar::SetDecorX(std::int32_t x) {
  FLook.decoration_x = x;
  Paint();
}

void TALProgressBar::SetDecorY(std::int32_t y) {
  FLook.decoration_y = y;
  Paint();
}

void TALProgressBar::SetMin(std::int64_t min) {
  FValue.min = min;
  Paint();
}

void TALProgressBar::SetMax(std::int64_t max) {
  FValue.max = max;
  Paint();
}

void TALProgressBar::SetPosition(std::int64_t position) {
  FValue.position = position;
  Paint();
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  FValue.direction = direction;
  Paint();
}

void TALProgressBar::Paint() {
  Compose();
  repaint();
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  // The size can change without a setter, and a new 200 by 20 control has an empty buffer until
  // something composes it.
  if (FBuffer.size() != size()) Compose();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);  // stretched on a high-DPI screen
  painter.drawImage(0, 0, FBuffer);
}

void TALProgressBar::Compose() {
  FBuffer = ToQImage(ComposeBar(FLook, FValue, width(), height()));
}

}  // namespace gatehouse
