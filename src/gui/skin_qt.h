#pragma once
// The Qt front end's edge to the skin library: its images and regions to and from plain pixels.

#include <QImage>
#include <QRegion>

#include "skin/bitmap.h"

namespace gatehouse {

// The picture's pixels as 0xAARRGGBB; `alpha` says whether the image has an alpha channel.
Bitmap ToBitmap(const QImage& image);
// ARGB32 for a picture with alpha, RGB32 otherwise.
QImage ToQImage(const Bitmap& picture);
// The mask's pixels as a region of row runs.
QRegion ToRegion(const Mask& mask);
Rect ToRect(const QRect& rect);

}  // namespace gatehouse
