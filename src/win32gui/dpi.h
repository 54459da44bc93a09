#pragma once
// The monitor's DPI: the window is laid out in logical pixels (1/96 inch, as the skin gives them,
// and as the Qt front end keeps them) and drawn in the monitor's pixels, so it shows at the same
// size in inches on every monitor.

#include <windows.h>

#include "skin/bitmap.h"

namespace gatehouse::win32gui {

constexpr int LogicalDpi = 96;

// Makes the process aware of each monitor's DPI, where the system can (Windows 10 1703 on), else
// of the system's: its windows scale themselves and Windows never stretches them. The launcher's
// manifest says the same; this is for a process started without it.
void DeclareDpiAwareness();

// The DPI the window is drawn at: its monitor's where the system tells (Windows 10 1607 on), else
// the system's.
int WindowDpi(HWND window);

// Logical pixels at dpi, rounded to the nearest pixel.
inline int Scaled(int length, int dpi) {
  return ::MulDiv(length, dpi, LogicalDpi);
}
// The edges are scaled, not the size, so rectangles that touch still touch.
Rect Scaled(const Rect& r, int dpi);

}  // namespace gatehouse::win32gui
