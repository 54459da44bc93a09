/*
 * Keeps pixels in one block of memory that GDI and plain C++ code both write: GDI draws through
 * the device context, Put and Blend through the pixel pointer. Put and Blend flush GDI first,
 * since drawing calls still batched on the thread could otherwise land after their direct writes.
 * RegionOf stands apart: it joins a mask's runs into a region and touches no pixels.
 */
#include "win32gui/dib.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gatehouse::win32gui {

// A width or height below 1 is raised to 1, as CreateDIBSection refuses an empty bitmap; Width and
// Height then report 1.
TDib::TDib(int width, int height) : FWidth(std::max(width, 1)), FHeight(std::max(height, 1)) {
  FDc.Reset(::CreateCompatibleDC(nullptr));
  if (!FDc) ThrowLastError("CreateCompatibleDC");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = FWidth;
  info.bmiHeader.biHeight = -FHeight;  // top-down, as the skin's pictures are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  FBitmap.Reset(::CreateDIBSection(FDc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!FBitmap || !bits) ThrowLastError("CreateDIBSection");
  FPixels = static_cast<std::uint32_t*>(bits);
  FPrevious = ::SelectObject(FDc.Get(), FBitmap.Get());
}

TDib::~TDib() {
  // The bitmap may be deleted only once no device context holds it.
  if (FPrevious) ::SelectObject(FDc.Get(), FPrevious);
}

void TDib::Put(const Bitmap& picture, int left, int top) {
  ::GdiFlush();
  // A picture 50 wide at left -10, put into a canvas 30 wide, gives x0 = 0 and x1 = min(40, 30) =
  // 30, and copying starts at its column 10.
  const int x0 = std::max(left, 0), x1 = std::min(left + picture.width, FWidth);
  const int y0 = std::max(top, 0), y1 = std::min(top + picture.height, FHeight);
  // A picture wholly to one side would make x1 - x0 negative, which memcpy would take as a huge
  // size. Rows need no test: their loop just does not run.
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y)
    std::memcpy(FPixels + static_cast<std::size_t>(y) * FWidth + x0,
                &picture.pixels[static_cast<std::size_t>(y - top) * picture.width + (x0 - left)],
                static_cast<std::size_t>(x1 - x0) * 4);
}

TRegion RegionOf(const Mask& mask) {
  TRegion region(::CreateRectRgn(0, 0, 0, 0));
  if (!region) ThrowLastError("CreateRectRgn");
  const std::vector<Rect> runs = mask.Runs();
  constexpr std::size_t piece = 2000;
  for (std::size_t first = 0; first < runs.size(); first += piece) {
    // 4500 runs go in as 2000, 2000 and 500; with no runs the loop is skipped and the empty region
    // is returned.
    const std::size_t count = std::min(piece, runs.size() - first);
    std::vector<std::byte> data(sizeof(RGNDATAHEADER) + count * sizeof(RECT));
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = static_cast<DWORD>(count);
    header->nRgnSize = static_cast<DWORD>(count * sizeof(RECT));
    // Starts inside out, so the first rectangle sets all four edges.
    RECT bounds{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    auto* rects = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
    for (std::size_t i = 0; i < count; ++i) {
      const Rect& r = runs[first + i];
      rects[i] = {r.left, r.top, r.left + r.width, r.top + r.height};
      bounds = {std::min(bounds.left, rects[i].left), std::min(bounds.top, rects[i].top),
                std::max(bounds.right, rects[i].right), std::max(bounds.bottom, rects[i].bottom)};
    }
    header->rcBound = bounds;
    TRegion part(::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()),
                                   reinterpret_cast<const RGNDATA*>(data.data())));
    if (!part) ThrowLastError("ExtCreateRegion");
    if (::CombineRgn(region.Get(), region.Get(), part.Get(), RGN_OR) == ERROR) ThrowLastError("CombineRgn");
  }
  return region;
}

}  // namespace gatehouse::win32gui

#include "skin/blend.h"

namespace gatehouse::win32gui {

void Blend(TDib& canvas, const Bitmap& picture, int left, int top) {
  ::GdiFlush();
  // Outside the canvas these ranges are empty and nothing is drawn.
  const int x0 = std::max(left, 0), x1 = std::min(left + picture.width, canvas.Width());
  const int y0 = std::max(top, 0), y1 = std::min(top + picture.height, canvas.Height());
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = canvas.Pixels() + static_cast<std::size_t>(y) * canvas.Width();
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t source = picture.At(x - left, y - top);
      // GDI leaves the alpha byte of what it drew at 0; the canvas itself is opaque.
      row[x] = picture.alpha ? Over(source, row[x] | 0xff000000u) : source | 0xff000000u;
    }
  }
}

}  // namespace gatehouse::win32gui
