// The pair's pictures and shapes: the premultiplied backdrop, the foreground's colour key, its
// window shape and its hit mask, computed by the skin library from the form's controls.

#include <algorithm>
#include <vector>

#include "gui/image_button.h"
#include "gui/main_form.h"
#include "gui/skin_qt.h"
#include "skin/shape.h"

namespace gatehouse {

QImage Premultiplied(const QImage& image) {
  const Bitmap premultiplied = Premultiplied(ToBitmap(image));
  QImage out(premultiplied.width, premultiplied.height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < out.height(); ++y)
    std::copy_n(premultiplied.pixels.begin() + std::ptrdiff_t{y} * out.width(), out.width(),
                reinterpret_cast<QRgb*>(out.scanLine(y)));
  return out;
}

QImage WhiteKeyed(const QImage& image) {
  return ToQImage(WhiteKeyed(ToBitmap(image)));
}

QRegion VisiblePixels(const QImage& image) {
  return ToRegion(VisiblePixels(ToBitmap(image)));
}

QRegion WindowShape(const QWidget& form, const QWidget* panel, const QWidget* background) {
  std::vector<Bitmap> pictures;  // the buttons' pictures, kept for the parts that point at them
  std::vector<ShapePart> parts;
  if (panel) parts.push_back({ToRect(panel->geometry())});
  const auto children = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  pictures.reserve(children.size());
  for (const QWidget* c : children) {
    if (c->isHidden() || c == background) continue;
    ShapePart part{ToRect(c->geometry())};
    // A button's clear pixels are cut out where its picture is drawn, at the button's place.
    if (const auto* button = dynamic_cast<const TImgBtn*>(c)) {
      pictures.push_back(ToBitmap(button->Picture()));
      part.picture = &pictures.back();
    }
    parts.push_back(part);
  }
  return ToRegion(WindowShape(form.width(), form.height(), parts));
}

QImage BuildHitMask(const QWidget& form, const std::map<const QWidget*, int>& tags) {
  std::vector<Rect> areas;
  for (const QWidget* c : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const auto tag = tags.find(c);
    if (c->isHidden() || tag == tags.end() || tag->second == 0 || dynamic_cast<const TImgBtn*>(c)) continue;
    areas.push_back(ToRect(c->geometry()));
  }
  const Mask mask = DragAreas(form.width(), form.height(), areas);
  QImage out(form.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < out.height(); ++y) {
    uchar* row = out.scanLine(y);
    for (int x = 0; x < out.width(); ++x) row[x] = mask.Contains(x, y) ? 255 : 0;
  }
  return out;
}

}  // namespace gatehouse
