#pragma once
// Drawing one picture over another with straight alpha.

#include "skin/bitmap.h"

namespace gatehouse {

// The source pixel over an opaque destination pixel ("source over"), rounded to nearest. Skins
// blend only onto opaque pictures, so the result stays opaque.
std::uint32_t Over(std::uint32_t source, std::uint32_t destination);

// Draws the picture scaled into `area` (nearest pixel, as a plain stretch does), blended, cut to
// the target. An empty area draws nothing.
void BlendScaled(Bitmap& target, const Bitmap& picture, const Rect& area);

}  // namespace gatehouse
