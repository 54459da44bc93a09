// The pair's pictures and shapes: the premultiplied backdrop, the foreground's colour key, its
// window shape and its hit mask. Computed once, at creation.

#include <QPainter>

#include "gui/image_button.h"
#include "gui/main_form.h"

namespace gatehouse {

QImage Premultiplied(const QImage& image) {
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
  // c * a / 255 rounded to the nearest integer, halves upward.
  const auto scale = [](int c, int a) { return (2 * c * a + 255) / 510; };
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const int a = qAlpha(in[x]);
      row[x] = qRgba(scale(qRed(in[x]), a), scale(qGreen(in[x]), a), scale(qBlue(in[x]), a), a);
    }
  }
  return out;
}

QImage WhiteKeyed(const QImage& image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((row[x] & 0x00FFFFFF) == 0x00FFFFFF) row[x] = 0;
  }
  return out;
}

namespace {

// The pixels of a picture whose alpha is 0 (or, with opaque, is not 0), placed at `at`, as runs
// along each row.
QRegion AlphaRuns(const QImage& picture, QPoint at, bool opaque) {
  QRegion region;
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  const auto wanted = [opaque](QRgb pixel) { return (qAlpha(pixel) != 0) == opaque; };
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width();) {
      if (!wanted(row[x])) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < argb.width() && wanted(row[x])) ++x;
      region += QRect(at.x() + start, at.y() + y, x - start, 1);
    }
  }
  return region;
}

}  // namespace

QRegion VisiblePixels(const QImage& image) {
  return AlphaRuns(image, {}, true);
}

QRegion WindowShape(const QWidget& form, const QWidget* panel, const QWidget* background) {
  QRegion shape;
  if (panel) shape += panel->geometry();
  for (const QWidget* c : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (c->isHidden() || c == background) continue;
    shape += c->geometry();
    // A button's clear pixels are disjoint, so toggling them one by one equals one exclusive-or
    // with their union.
    if (const auto* button = dynamic_cast<const TImgBtn*>(c))
      if (button->Picture().hasAlphaChannel()) shape ^= AlphaRuns(button->Picture(), button->pos(), false);
  }
  return shape;
}

QImage BuildHitMask(const QWidget& form, const std::map<const QWidget*, int>& tags) {
  QImage mask(form.size(), QImage::Format_Grayscale8);
  mask.fill(Qt::black);
  QPainter painter(&mask);
  for (const QWidget* c : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const auto tag = tags.find(c);
    if (c->isHidden() || tag == tags.end() || tag->second == 0 || dynamic_cast<const TImgBtn*>(c)) continue;
    painter.fillRect(c->geometry(), Qt::white);
  }
  return mask;
}

}  // namespace gatehouse
