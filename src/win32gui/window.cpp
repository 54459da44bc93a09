#include "win32gui/window.h"

namespace gatehouse::win32gui {

TWindow::~TWindow() {
  Destroy();
}

void TWindow::Create(const wchar_t* className, DWORD exStyle, DWORD style, const std::u16string& title,
                     HWND parent) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!::GetClassInfoExW(instance, className, &existing)) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &TWindow::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className;
    if (!::RegisterClassExW(&windowClass)) ThrowLastError("RegisterClassExW");
  }
  // WM_NCCREATE ties the window to this object before any other message arrives.
  if (!::CreateWindowExW(exStyle, className, Wide(title), style, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, parent,
                         nullptr, instance, this))
    ThrowLastError("CreateWindowExW");
}

void TWindow::Destroy() {
  FHandle.Reset();
}

LRESULT TWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(Handle(), message, wParam, lParam);
}

LRESULT CALLBACK TWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->FHandle.Reset(window);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The window is gone: the object no longer owns it.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->FHandle.Release();
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  // Nothing may unwind through the system's frames; the handlers show their own errors, and
  // what still arrives here has nowhere to go.
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace gatehouse::win32gui
