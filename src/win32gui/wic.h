#pragma once
// PNG pictures, and pictures resampled for the monitor's DPI, through the Windows Imaging
// Component. Needs COM on the calling thread.

#include <string_view>

#include "skin/bitmap.h"

namespace gatehouse::win32gui {

// Decodes one PNG datastream into straight-alpha 0xAARRGGBB pixels; `alpha` tells whether the
// picture has an alpha channel (or a palette with transparent entries). Throws TError naming the
// failing step for bytes that are no PNG picture.
Bitmap DecodePng(std::string_view bytes);

// The picture resampled smoothly to width x height (at least 1 x 1), straight alpha as it came;
// a picture of that size already comes back as it is.
Bitmap ScaledPicture(const Bitmap& picture, int width, int height);

}  // namespace gatehouse::win32gui
