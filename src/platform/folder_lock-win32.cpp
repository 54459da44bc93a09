#include <windows.h>

#include "platform/folder_lock.h"
#include "platform/win32.h"

namespace gatehouse::platform {

TFolderLock::TFolderLock(const std::filesystem::path& folder) {
  // Not inheritable (no security attributes): the update script, the new launcher and the game do
  // not keep the lock. Others may open the file; only the byte range lock excludes.
  const HANDLE file =
      ::CreateFileW(win32::LongPath(folder / FileName).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
    FHandle = reinterpret_cast<std::intptr_t>(file);
    FResult = TResult::Held;
    return;
  }
  const DWORD error = ::GetLastError();
  FResult = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? TResult::HeldElsewhere
                                                                       : TResult::Unavailable;
  ::CloseHandle(file);
}

TFolderLock::~TFolderLock() {
  // Closing the handle lets go of the lock, as the end of the process does.
  if (FHandle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

}  // namespace gatehouse::platform
