/*
 * Turns failed Win32 and COM calls into TError and pairs each successful COM initialisation with
 * one uninitialise.
 */
#include "win32gui/handles.h"

#include "platform/error.h"

namespace gatehouse::win32gui {

void ThrowLastError(const std::string& step) {
  // Read before the message is built, as later calls may overwrite the thread's error code.
  const DWORD error = ::GetLastError();
  throw TError(step + ": " + platform::ErrorText(static_cast<int>(error)));
}

void ThrowResult(const std::string& step, HRESULT result) {
  throw TError(step + ": " + platform::ErrorText(static_cast<int>(result)));
}

TComScope::TComScope() {
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE: already initialised on this thread, which still wants its matching uninitialise.
  if (FAILED(result) && result != RPC_E_CHANGED_MODE) ThrowResult("CoInitializeEx", result);
  // False after RPC_E_CHANGED_MODE, which leaves nothing to undo.
  FInitialised = SUCCEEDED(result);
}

TComScope::~TComScope() {
  if (FInitialised) ::CoUninitialize();
}

}  // namespace gatehouse::win32gui
