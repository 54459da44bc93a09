/*
 * Prepares a window's pictures and derives the masks of the pixels that shape or drag it. The
 * picture functions change a copy and read a missing alpha channel as opaque, while WindowShape
 * and DragAreas leave it to Mask to cut rectangles to the window.
 */
#include "skin/shape.h"

namespace gatehouse {

Bitmap Premultiplied(const Bitmap& picture) {
  Bitmap out = picture;
  // c * a / 255 rounded to the nearest integer, halves upward.
  const auto scale = [](std::uint32_t c, std::uint32_t a) { return (2 * c * a + 255) / 510; };
  for (std::uint32_t& p : out.pixels) {
    const std::uint32_t a = picture.alpha ? AlphaOf(p) : 255;
    p = Argb(a, scale(p >> 16 & 0xff, a), scale(p >> 8 & 0xff, a), scale(p & 0xff, a));
  }
  return out;
}

Bitmap WhiteKeyed(const Bitmap& picture) {
  Bitmap out = picture;
  for (std::uint32_t& p : out.pixels) {
    if (!picture.alpha) p |= 0xff000000u;
    // The colour goes together with the alpha; a near white such as 0xfffffe stays.
    if ((p & 0x00ffffffu) == 0x00ffffffu) p = 0;
  }
  out.alpha = true;
  return out;
}

Mask VisiblePixels(const Bitmap& picture) {
  Mask mask(picture.width, picture.height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    mask.bits[i] = !picture.alpha || AlphaOf(picture.pixels[i]) != 0;
  return mask;
}

Mask WindowShape(int width, int height, const std::vector<ShapePart>& parts) {
  Mask shape(width, height);
  for (const ShapePart& part : parts) {
    shape.Fill(part.bounds);
    if (!part.picture || !part.picture->alpha) continue;
    const Bitmap& p = *part.picture;
    // Toggle clears a pixel here only because Fill has just set it, so the picture must lie within
    // the part's bounds.
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (AlphaOf(p.At(x, y)) == 0) shape.Toggle({part.bounds.left + x, part.bounds.top + y, 1, 1});
  }
  return shape;
}

Mask DragAreas(int width, int height, const std::vector<Rect>& areas) {
  Mask mask(width, height);
  for (const Rect& r : areas) mask.Fill(r);
  return mask;
}

}  // namespace gatehouse
