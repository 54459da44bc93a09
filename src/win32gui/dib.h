#pragma once
// Pixels the window system can draw: a 32-bit top-down DIB section selected into a memory device
// context, and regions built from the skin's masks.

#include <windows.h>

#include <cstdint>

#include "skin/bitmap.h"
#include "win32gui/handles.h"

namespace gatehouse::win32gui {

// A width x height picture of 0xAARRGGBB words, drawable with GDI through Dc().
class TDib {
 public:
  TDib(int width, int height);
  ~TDib();
  TDib(const TDib&) = delete;
  TDib& operator=(const TDib&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  HDC Dc() const { return FDc.Get(); }
  std::uint32_t* Pixels() const { return FPixels; }
  // Copies the picture in at the top-left corner, cut to this picture. GDI must be done drawing.
  void Put(const Bitmap& picture, int left = 0, int top = 0);

 private:
  int FWidth;
  int FHeight;
  TMemoryDc FDc;
  TGdiBitmap FBitmap;
  HGDIOBJ FPrevious = nullptr;
  std::uint32_t* FPixels = nullptr;
};

// The mask's pixels that are in, as a region (in the mask's coordinates). Built from the mask's
// row runs in pieces, as one region of very many rectangles may be refused.
TRegion RegionOf(const Mask& mask);

}  // namespace gatehouse::win32gui

namespace gatehouse::win32gui {

// Draws the picture at (left, top) onto the canvas, cut to it: blended by its alpha when it has
// an alpha channel, copied opaque otherwise.
void Blend(TDib& canvas, const Bitmap& picture, int left, int top);

}  // namespace gatehouse::win32gui
