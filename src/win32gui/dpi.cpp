#include "win32gui/dpi.h"

#include "win32gui/handles.h"

namespace gatehouse::win32gui {

namespace {

// Looked up at run time: the launcher still starts on systems older than the function.
template <typename F>
F User32Function(const char* name) {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

void DeclareDpiAwareness() {
  using TSetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (const auto set = User32Function<TSetContext>("SetProcessDpiAwarenessContext"))
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  // Refused also when the manifest has already declared it; then this changes nothing either.
  ::SetProcessDPIAware();
}

int WindowDpi(HWND window) {
  using TGetDpi = UINT(WINAPI*)(HWND);
  if (const auto get = User32Function<TGetDpi>("GetDpiForWindow"))
    if (const UINT dpi = get(window); dpi != 0) return static_cast<int>(dpi);
  const TWindowDc screen(nullptr);
  const int dpi = ::GetDeviceCaps(screen.Get(), LOGPIXELSX);
  return dpi > 0 ? dpi : LogicalDpi;
}

Rect Scaled(const Rect& r, int dpi) {
  const int left = Scaled(r.left, dpi), top = Scaled(r.top, dpi);
  return {left, top, Scaled(r.left + r.width, dpi) - left, Scaled(r.top + r.height, dpi) - top};
}

}  // namespace gatehouse::win32gui
