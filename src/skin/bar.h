#pragma once
// The skinned progress bar's picture: background and bar are opaque (their alpha is dropped), the
// bar is revealed along the fill, never stretched; the peak rides on the fill's leading edge and the
// decoration lies over everything, both blended.

#include <cstdint>

#include "skin/bitmap.h"

namespace gatehouse {

enum TProgressDirection : std::int32_t {
  pdLeftToRight = 0,
  pdRightToLeft = 1,
  pdBottomToTop = 2,
  pdTopToBottom = 3,
};

struct BarLook {
  Bitmap background;  // opaque
  Bitmap bar;         // opaque
  Bitmap peak;
  Bitmap decoration;
  std::int32_t peak_x = 0;
  std::int32_t peak_y = 0;
  std::int32_t decoration_x = 0;
  std::int32_t decoration_y = 0;
};

// Min, max and position as given, never clamped: the picture copes with any mix.
struct BarValue {
  std::int64_t min = 0;
  std::int64_t max = 100;
  std::int64_t position = 0;
  TProgressDirection direction = pdLeftToRight;
};

// The control's picture at width x height: opaque, black where no picture lies.
Bitmap ComposeBar(const BarLook& look, const BarValue& value, int width, int height);

// The same colour values with alpha forced to opaque; nothing is blended against a background.
Bitmap Opaque(const Bitmap& picture);

// The filled length along an axis of length L: (position - min) * L / (max - min) truncated toward
// zero, its low 32 bits as a signed number, cut to L. Only meaningful when min < position and
// min < max. Values whose product overflows 64 bits give a defined, unspecified length.
std::int32_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max, std::int32_t length);

}  // namespace gatehouse
