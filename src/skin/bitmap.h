#pragma once
// Plain pictures and pixel areas, shared by the Qt and the Win32 front ends: each converts its own
// images to and from these at its edge and leaves every pixel rule of the skin to this library.

#include <cstdint>
#include <vector>

namespace gatehouse {

// A picture as 0xAARRGGBB words with straight (not premultiplied) alpha, row by row from the top.
struct Bitmap {
  int width = 0;
  int height = 0;
  bool alpha = false;  // the picture carries an alpha channel (a PNG with one, say)
  std::vector<std::uint32_t> pixels;

  bool Empty() const { return width <= 0 || height <= 0; }
  std::uint32_t At(int x, int y) const { return pixels[Index(x, y)]; }
  std::uint32_t& At(int x, int y) { return pixels[Index(x, y)]; }
  bool operator==(const Bitmap&) const = default;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  }
};

// A picture of the given size filled with one colour.
Bitmap MakeBitmap(int width, int height, std::uint32_t fill, bool alpha = true);
// The part of a picture inside the rectangle, cut to the picture.
Bitmap Crop(const Bitmap& picture, int left, int top, int width, int height);

constexpr std::uint32_t AlphaOf(std::uint32_t pixel) {
  return pixel >> 24;
}
constexpr std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// Pixels of a window that are in (1) or out (0): window shapes and drag areas.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;

  Mask() = default;
  Mask(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w > 0 && h > 0 ? w * h : 0)) {}

  bool Contains(int x, int y) const;
  // Both cut the rectangle to the mask; what lies outside has no pixels to change.
  void Fill(const Rect& r, bool in = true);
  void Toggle(const Rect& r);
  // The pixels that are in, as runs along each row, top to bottom: what a region is built from.
  std::vector<Rect> Runs() const;
  bool operator==(const Mask&) const = default;
};

}  // namespace gatehouse
