#pragma once
// A window owned by an object: one window procedure serves each of our window classes and hands
// every message to the object the window was created for (kept in GWLP_USERDATA).
// UI thread only.

#include <windows.h>

#include <string>

#include "win32gui/handles.h"

namespace gatehouse::win32gui {

class TWindow {
 public:
  TWindow() = default;
  virtual ~TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  HWND Handle() const { return FHandle.Get(); }

 protected:
  // Registers the class on first use, then creates the window. Throws TError on failure.
  void Create(const wchar_t* className, DWORD exStyle, DWORD style, const std::u16string& title, HWND parent);
  // Destroys the window now; derived classes call it in their destructor, while their handlers
  // still exist for the messages that destruction sends.
  void Destroy();
  // Every message of the window; the default is DefWindowProcW.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  TWindowHandle FHandle;
};

}  // namespace gatehouse::win32gui
