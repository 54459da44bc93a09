/*
 * Shows progress on a window's taskbar button through a shell COM object, which MakeTaskbar
 * creates and initialises after a version check and the two setters then call, dropping its
 * results.
 */
#include "win32gui/taskbar.h"

#include <algorithm>

namespace gatehouse::win32gui {

void TTaskbarList::SetProgressState(TTaskbarState state) {
  // Indexed by the enum's value, so the order here must follow TTaskbarState's declaration.
  static constexpr TBPFLAG flags[] = {TBPF_NOPROGRESS, TBPF_INDETERMINATE, TBPF_NORMAL, TBPF_ERROR,
                                      TBPF_PAUSED};
  // Progress is a courtesy: a shell that refuses it changes nothing else.
  FList->SetProgressState(FWindow, flags[static_cast<int>(state)]);
}

void TTaskbarList::SetProgressValue(std::int64_t completed, std::int64_t total) {
  if (total <= 0) return;
  // 120 of 100 is sent as 100, and -5 as 0 rather than as a huge unsigned number.
  FList->SetProgressValue(FWindow, static_cast<ULONGLONG>(std::clamp<std::int64_t>(completed, 0, total)),
                          static_cast<ULONGLONG>(total));
}

TTaskbarHolder MakeTaskbar(HWND mainWindow) {
  // The taskbar list knows progress from Windows 7 (6.1) on.
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 1;
  // The minor number counts only when the major ones are equal: 10.0 passes, 6.0 does not.
  const DWORDLONG condition = ::VerSetConditionMask(
      ::VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), VER_MINORVERSION, VER_GREATER_EQUAL);
  if (!::VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, condition)) return nullptr;
  TComPtr<ITaskbarList3> list;
  if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                list.PutVoid())) ||
      FAILED(list->HrInit()))
    return nullptr;
  return std::make_unique<TTaskbarList>(std::move(list), mainWindow);
}

}  // namespace gatehouse::win32gui
