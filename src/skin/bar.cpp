#include "skin/bar.h"

#include <algorithm>
#include <limits>

#include "skin/blend.h"

namespace gatehouse {

namespace {

// A rectangle from its edges, or an empty one when the edges leave the range a picture can hold.
Rect FromEdges(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  constexpr std::int64_t limit = std::numeric_limits<int>::max() / 2;
  for (std::int64_t v : {left, top, right, bottom})
    if (v < -limit || v > limit) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

// Copies the picture's pixels that fall inside `area` to the same place, unblended.
void CopyInside(Bitmap& target, const Bitmap& picture, const Rect& area) {
  const int x0 = std::max({area.left, 0});
  const int y0 = std::max({area.top, 0});
  const int x1 = std::min({area.left + area.width, picture.width, target.width});
  const int y1 = std::min({area.top + area.height, picture.height, target.height});
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) target.At(x, y) = picture.At(x, y);
}

}  // namespace

std::int32_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max, std::int32_t length) {
  // Wide arithmetic so that extreme values cannot overflow; for every value whose product fits in
  // 64 bits the result is that of 64-bit arithmetic.
  const __int128 quotient =
      (static_cast<__int128>(position) - min) * length / (static_cast<__int128>(max) - min);
  const auto f =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(quotient)));
  return f > length ? length : f;
}

Bitmap Opaque(const Bitmap& picture) {
  Bitmap out = picture;
  out.alpha = false;
  for (std::uint32_t& p : out.pixels) p |= 0xff000000u;
  return out;
}

Bitmap ComposeBar(const BarLook& look, const BarValue& value, int w, int h) {
  Bitmap out = MakeBitmap(w, h, 0xff000000u, false);
  if (out.Empty()) return out;
  CopyInside(out, look.background, {0, 0, w, h});

  if (value.min < value.position && value.min < value.max) {
    const bool horizontal = value.direction == pdLeftToRight || value.direction == pdRightToLeft;
    const std::int64_t f = FilledLength(value.position, value.min, value.max, horizontal ? w : h);
    Rect fill;
    std::int64_t edge = 0;
    switch (value.direction) {
      case pdLeftToRight:
        fill = FromEdges(0, 0, f, h);
        edge = f;
        break;
      case pdRightToLeft:
        fill = FromEdges(w - f, 0, w, h);
        edge = w - f;
        break;
      case pdBottomToTop:
        fill = FromEdges(0, h - f, w, h);
        edge = h - f;
        break;
      case pdTopToBottom:
        fill = FromEdges(0, 0, w, f);
        edge = f;
        break;
    }
    // The bar is revealed, not stretched: only its pixels inside the fill rectangle are read.
    CopyInside(out, look.bar, fill);

    if (!look.peak.Empty() && value.position < value.max) {
      const std::int64_t pw = look.peak.width;
      const std::int64_t ph = look.peak.height;
      // Halves truncate, so an odd peak is squeezed one pixel along the fill axis.
      const Rect peak = horizontal ? FromEdges(edge - pw / 2 + look.peak_x, (h - ph) / 2 + look.peak_y,
                                               edge + pw / 2 + look.peak_x, (h + ph) / 2 + look.peak_y)
                                   : FromEdges((w - pw) / 2 + look.peak_x, edge - ph / 2 + look.peak_y,
                                               (w + pw) / 2 + look.peak_x, edge + ph / 2 + look.peak_y);
      BlendScaled(out, look.peak, peak);
    }
  }

  if (!look.decoration.Empty())
    BlendScaled(out, look.decoration,
                FromEdges(look.decoration_x, look.decoration_y,
                          std::int64_t{look.decoration_x} + look.decoration.width,
                          std::int64_t{look.decoration_y} + look.decoration.height));
  return out;
}

}  // namespace gatehouse
