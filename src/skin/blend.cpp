/*
 * Draws one picture over another: BlendScaled picks a source pixel for each target pixel in the
 * area, and Over mixes the two. The loops visit only positions inside the target, but the mapping
 * is measured from the area's uncut corner, so a partly hidden picture keeps its scale.
 */
#include "skin/blend.h"

#include <algorithm>

namespace gatehouse {

std::uint32_t Over(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = AlphaOf(s);
  if (a == 255) return s;
  if (a == 0) return d;
  // Source 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
  const auto mix = [a](std::uint32_t sc, std::uint32_t dc) { return (sc * a + dc * (255 - a) + 127) / 255; };
  const std::uint32_t da = AlphaOf(d);
  const std::uint32_t outA = a + (da * (255 - a) + 127) / 255;
  return Argb(outA, mix(s >> 16 & 0xff, d >> 16 & 0xff), mix(s >> 8 & 0xff, d >> 8 & 0xff),
              mix(s & 0xff, d & 0xff));
}

void BlendScaled(Bitmap& target, const Bitmap& picture, const Rect& area) {
  if (area.width <= 0 || area.height <= 0 || picture.Empty()) return;
  const int x0 = std::max(area.left, 0);
  const int y0 = std::max(area.top, 0);
  const int x1 =
      static_cast<int>(std::min<long long>(static_cast<long long>(area.left) + area.width, target.width));
  const int y1 =
      static_cast<int>(std::min<long long>(static_cast<long long>(area.top) + area.height, target.height));
  for (int y = y0; y < y1; ++y) {
    // The source pixel whose centre maps nearest to this pixel's centre.
    const auto sy = static_cast<int>((2LL * (y - area.top) + 1) * picture.height / (2LL * area.height));
    for (int x = x0; x < x1; ++x) {
      // Three source columns over an area six wide give 0, 0, 1, 1, 2, 2.
      const auto sx = static_cast<int>((2LL * (x - area.left) + 1) * picture.width / (2LL * area.width));
      target.At(x, y) = Over(picture.At(sx, sy), target.At(x, y));
    }
  }
}

}  // namespace gatehouse
