#include "gui/progress_bar.h"

#include <QPainter>

#include <limits>

namespace gatehouse {

namespace {

// The same colour values, drawn opaque: alpha (and palette transparency) is dropped, nothing is
// blended against a background colour.
QImage Opaque(const QImage& image) {
  if (image.isNull()) return {};
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) line[x] |= 0xff000000u;
  }
  out.reinterpretAsFormat(QImage::Format_RGB32);
  return out;
}

// A rectangle from its edges, or an empty one when the edges leave the range Qt can hold.
QRect FromEdges(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  constexpr std::int64_t limit = std::numeric_limits<int>::max() / 2;
  for (std::int64_t v : {left, top, right, bottom})
    if (v < -limit || v > limit) return {};
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

}  // namespace

std::int32_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max, std::int32_t length) {
  // Wide arithmetic so that extreme values cannot overflow; for every value whose product fits in
  // 64 bits the result is that of 64-bit arithmetic.
  const __int128 quotient =
      (static_cast<__int128>(position) - min) * length / (static_cast<__int128>(max) - min);
  const auto f =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(quotient)));
  return f > length ? length : f;
}

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
}

void TALProgressBar::SetBackground(const QImage& image) {
  FBackground = Opaque(image);
  resize(FBackground.size());
  Paint();
}

void TALProgressBar::SetBar(const QImage& image) {
  FBar = Opaque(image);
  Paint();
}

void TALProgressBar::SetPeak(const QImage& image) {
  FPeak = image;
  Paint();
}

void TALProgressBar::SetDecoration(const QImage& image) {
  FDecoration = image;
  Paint();
}

void TALProgressBar::SetPeakX(std::int32_t x) {
  FPeakOffsetX = x;
  Paint();
}

void TALProgressBar::SetPeakY(std::int32_t y) {
  FPeakOffsetY = y;
  Paint();
}

void TALProgressBar::SetDecorX(std::int32_t x) {
  FDecorationOffsetX = x;
  Paint();
}

void TALProgressBar::SetDecorY(std::int32_t y) {
  FDecorationOffsetY = y;
  Paint();
}

void TALProgressBar::SetMin(std::int64_t min) {
  FMin = min;
  Paint();
}

void TALProgressBar::SetMax(std::int64_t max) {
  FMax = max;
  Paint();
}

void TALProgressBar::SetPosition(std::int64_t position) {
  FPosition = position;
  Paint();
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  FDirection = direction;
  Paint();
}

void TALProgressBar::Paint() {
  Compose();
  repaint();
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  if (FBuffer.size() != size()) Compose();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, FBuffer);
}

void TALProgressBar::Compose() {
  const int w = width();
  const int h = height();
  if (FBuffer.size() != QSize(w, h)) FBuffer = QImage(w, h, QImage::Format_RGB32);
  if (FBuffer.isNull()) return;
  FBuffer.fill(Qt::black);
  QPainter painter(&FBuffer);
  // Background and bar are copied, never blended.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (!FBackground.isNull()) painter.drawImage(0, 0, FBackground);

  if (FMin < FPosition && FMin < FMax) {
    const bool horizontal = FDirection == pdLeftToRight || FDirection == pdRightToLeft;
    const std::int64_t f = FilledLength(FPosition, FMin, FMax, horizontal ? w : h);
    QRect fill;
    std::int64_t edge = 0;
    switch (FDirection) {
      case pdLeftToRight:
        fill = FromEdges(0, 0, f, h);
        edge = f;
        break;
      case pdRightToLeft:
        fill = FromEdges(w - f, 0, w, h);
        edge = w - f;
        break;
      case pdBottomToTop:
        fill = FromEdges(0, h - f, w, h);
        edge = h - f;
        break;
      case pdTopToBottom:
        fill = FromEdges(0, 0, w, f);
        edge = f;
        break;
    }
    // The bar is revealed, not stretched: only its pixels inside the fill rectangle are read.
    const QRect source = fill.intersected(FBar.rect());
    if (!source.isEmpty()) painter.drawImage(source.topLeft(), FBar, source);

    if (!FPeak.isNull() && FPosition < FMax) {
      const std::int64_t pw = FPeak.width();
      const std::int64_t ph = FPeak.height();
      // Halves truncate, so an odd peak is squeezed one pixel along the fill axis.
      const QRect peak = horizontal ? FromEdges(edge - pw / 2 + FPeakOffsetX, (h - ph) / 2 + FPeakOffsetY,
                                                edge + pw / 2 + FPeakOffsetX, (h + ph) / 2 + FPeakOffsetY)
                                    : FromEdges((w - pw) / 2 + FPeakOffsetX, edge - ph / 2 + FPeakOffsetY,
                                                (w + pw) / 2 + FPeakOffsetX, edge + ph / 2 + FPeakOffsetY);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      if (peak.isValid()) painter.drawImage(peak, FPeak);
    }
  }

  if (!FDecoration.isNull()) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(FromEdges(FDecorationOffsetX, FDecorationOffsetY,
                                std::int64_t{FDecorationOffsetX} + FDecoration.width(),
                                std::int64_t{FDecorationOffsetY} + FDecoration.height()),
                      FDecoration);
  }
}

}  // namespace gatehouse
