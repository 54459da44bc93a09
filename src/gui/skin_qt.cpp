/*
 * Copies pictures, masks and rectangles between the skin library's types and Qt's. Each function
 * builds a new value and keeps no state, so an empty input simply gives an empty result.
 */
#include "gui/skin_qt.h"

#include <algorithm>
#include <vector>

namespace gatehouse {

Bitmap ToBitmap(const QImage& image) {
  if (image.isNull()) return {};
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  Bitmap out = MakeBitmap(argb.width(), argb.height(), 0, image.hasAlphaChannel());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    // One copy fills the whole row, which relies on the bitmap keeping a row's 32-bit pixels side
    // by side.
    std::copy_n(row, argb.width(), &out.At(0, y));
  }
  return out;
}

QImage ToQImage(const Bitmap& picture) {
  if (picture.Empty()) return {};
  QImage out(picture.width, picture.height, picture.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Without alpha the top byte is forced to 0xff: 0x00102030 is stored as 0xff102030.
    for (int x = 0; x < picture.width; ++x)
      row[x] = picture.alpha ? picture.At(x, y) : picture.At(x, y) | 0xff000000u;
  }
  return out;
}

QRegion ToRegion(const Mask& mask) {
  const std::vector<Rect> runs = mask.Runs();
  std::vector<QRect> rects;
  rects.reserve(runs.size());
  for (const Rect& r : runs) rects.emplace_back(r.left, r.top, r.width, r.height);
  // Row runs are already banded top to bottom and left to right, as setRects requires.
  QRegion region;
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

Rect ToRect(const QRect& rect) {
  // QRect's right() is the last column inside, 14 for left 10 and width 5, so the size is passed
  // instead.
  return {rect.left(), rect.top(), rect.width(), rect.height()};
}

}  // namespace gatehouse
