#pragma once
// PNG pictures through the Windows Imaging Component. Needs COM on the calling thread.

#include <string_view>

#include "skin/bitmap.h"

namespace gatehouse::win32gui {

// Decodes one PNG datastream into straight-alpha 0xAARRGGBB pixels; `alpha` tells whether the
// picture has an alpha channel (or a palette with transparent entries). Throws TError naming the
// failing step for bytes that are no PNG picture.
Bitmap DecodePng(std::string_view bytes);

}  // namespace gatehouse::win32gui
