#pragma once
// Progress on the main window's taskbar button through the shell's ITaskbarList3.

#include <shobjidl.h>
#include <windows.h>

#include "engine/base/ports.h"
#include "win32gui/handles.h"

namespace gatehouse::win32gui {

// UI thread only (the object lives in its apartment); the engine applies progress there.
class TTaskbarList : public TTaskbarPort {
 public:
  TTaskbarList(TComPtr<ITaskbarList3> list, HWND window) : FList(std::move(list)), FWindow(window) {}
  void SetProgressState(TTaskbarState state) override;
  void SetProgressValue(std::int64_t completed, std::int64_t total) override;

 private:
  TComPtr<ITaskbarList3> FList;
  HWND FWindow;
};

// The taskbar object for the main window: empty before Windows 7 or when the shell refuses one.
TTaskbarHolder MakeTaskbar(HWND mainWindow);

}  // namespace gatehouse::win32gui
