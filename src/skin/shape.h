#pragma once
// The launcher window's pictures and shapes. The window is a pair: the background shows the
// skin's backdrop with per-pixel alpha and is shaped to its visible pixels; the foreground carries
// the controls, shows the backdrop with pure white keyed out, and is shaped to its controls.

#include <vector>

#include "skin/bitmap.h"

namespace gatehouse {

// The colours premultiplied by alpha (c * a / 255, rounded to nearest, halves upward): what a
// per-pixel-alpha window is filled with.
Bitmap Premultiplied(const Bitmap& picture);

// Pure white made see-through (alpha 0): the foreground's colour key.
Bitmap WhiteKeyed(const Bitmap& picture);

// The pixels that are not fully transparent: the background window's shape, so that a press where
// the backdrop has alpha 0 reaches whatever lies behind the launcher.
Mask VisiblePixels(const Bitmap& picture);

// A piece of the foreground's shape, in stacking order: a control's bounds, and for an image
// button with an alpha channel its picture, whose alpha-0 pixels are cut out again.
struct ShapePart {
  Rect bounds;
  const Bitmap* picture = nullptr;
};

// The foreground's shape at width x height: each part's bounds added in turn, then its picture's
// clear pixels toggled, so a later part decides where parts overlap.
Mask WindowShape(int width, int height, const std::vector<ShapePart>& parts);

// Drag areas: the given rectangles (the visible tagged controls that are not buttons).
Mask DragAreas(int width, int height, const std::vector<Rect>& areas);

}  // namespace gatehouse
