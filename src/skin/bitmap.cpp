/*
 * Builds and crops pictures and keeps the pixel masks behind window shapes. Rectangles from
 * callers go through Clip first, so the loops after it index pixels and bits without checks of
 * their own. Pixels and mask bits both lie row by row, at y * width + x, and Runs turns a finished
 * mask back into rectangles.
 */
#include "skin/bitmap.h"

#include <algorithm>

namespace gatehouse {

namespace {

// The rectangle cut to 0..width x 0..height, as edges; empty when nothing is left.
struct Span {
  int x0, y0, x1, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The sums are taken in 64 bits, so left + width cannot overflow. The far edges are raised to the
// near ones, so a rectangle outside gives an empty span: left 12, width 5 in a width of 10 gives
// x0 = 12 and x1 = max(10, 12) = 12.
Span Clip(const Rect& r, int width, int height) {
  const long long x0 = std::max<long long>(r.left, 0);
  const long long y0 = std::max<long long>(r.top, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(r.left) + r.width, width);
  const long long y1 = std::min<long long>(static_cast<long long>(r.top) + r.height, height);
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::max(x1, x0)),
          static_cast<int>(std::max(y1, y0))};
}

}  // namespace

Bitmap MakeBitmap(int width, int height, std::uint32_t fill, bool alpha) {
  Bitmap b;
  // A size without area gives the default picture: 0 x 0, no pixels.
  if (width <= 0 || height <= 0) return b;
  b.width = width;
  b.height = height;
  b.alpha = alpha;
  b.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  return b;
}

// The result can be smaller than asked: left 8, width 5 of a picture 10 wide gives 2 columns.
Bitmap Crop(const Bitmap& picture, int left, int top, int width, int height) {
  const Span s = Clip({left, top, width, height}, picture.width, picture.height);
  if (s.Empty()) return {};
  Bitmap out = MakeBitmap(s.x1 - s.x0, s.y1 - s.y0, 0, picture.alpha);
  for (int y = s.y0; y < s.y1; ++y)
    std::copy_n(&picture.pixels[static_cast<std::size_t>(y) * picture.width + s.x0], out.width,
                &out.pixels[static_cast<std::size_t>(y - s.y0) * out.width]);
  return out;
}

bool Mask::Contains(int x, int y) const {
  return x >= 0 && y >= 0 && x < width && y < height && bits[static_cast<std::size_t>(y) * width + x] != 0;
}

void Mask::Fill(const Rect& r, bool in) {
  const Span s = Clip(r, width, height);
  for (int y = s.y0; y < s.y1; ++y)
    std::fill(bits.begin() + static_cast<std::ptrdiff_t>(y) * width + s.x0,
              bits.begin() + static_cast<std::ptrdiff_t>(y) * width + s.x1, in ? 1 : 0);
}

void Mask::Toggle(const Rect& r) {
  const Span s = Clip(r, width, height);
  for (int y = s.y0; y < s.y1; ++y)
    for (int x = s.x0; x < s.x1; ++x) bits[static_cast<std::size_t>(y) * width + x] ^= 1;
}

std::vector<Rect> Mask::Runs() const {
  std::vector<Rect> runs;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = &bits[static_cast<std::size_t>(y) * width];
    // A row of 0 1 1 0 1 gives a run at 1 of width 2 and a run at 4 of width 1. A run ends with
    // its row.
    for (int x = 0; x < width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && row[x]) ++x;
      runs.push_back({start, y, x - start, 1});
    }
  }
  return runs;
}

}  // namespace gatehouse
