#include <windows.h>

#include "core/error.h"
#include "core/path_text.h"
#include "platform/error.h"
#include "platform/win32.h"
#include "publish_lock.h"

namespace gatehouse {

namespace {

// The lock covers one byte far past the holder's line: Windows refuses reads of locked bytes, and
// a second publish reads the line to say who holds the lock.
constexpr DWORD LockOffsetHigh = 0x40000000;

}  // namespace

TPublishLock::TPublishLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / FileName;
  // Not inheritable (no security attributes): nothing publish starts keeps the lock after it.
  const HANDLE handle =
      ::CreateFileW(platform::win32::LongPath(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw TError("cannot make the lock file " + PathText(file) + ": " +
                 platform::ErrorText(static_cast<int>(::GetLastError())));
  OVERLAPPED beyond{};
  beyond.OffsetHigh = LockOffsetHigh;
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) ThrowHeld(folder);
    throw TError("cannot lock " + PathText(file) + ": " + platform::ErrorText(static_cast<int>(error)));
  }
  FHandle = reinterpret_cast<std::intptr_t>(handle);
  // The holder's line is only for people: a lock that cannot say it still excludes.
  const std::string holder = HolderText();
  DWORD written = 0;
  if (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(handle))
    ::WriteFile(handle, holder.data(), static_cast<DWORD>(holder.size()), &written, nullptr);
  NoteTaken(folder);
}

TPublishLock::~TPublishLock() {
  // Closing the handle lets go of the lock, as the end of the process does.
  if (FHandle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

std::string TPublishLock::HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size) || size == 0) return "this host";
  return platform::win32::Utf8(std::wstring_view(name, size));
}

}  // namespace gatehouse
