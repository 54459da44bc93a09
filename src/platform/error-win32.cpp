/*
 * Turns Windows error codes into UTF-8 text from the system's message table, and picks out the
 * codes for a full disk.
 */
#include <windows.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/win32.h"

namespace gatehouse::platform {
namespace {

struct TLocalFree {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

std::string ErrorText(int error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocates the buffer, so LocalFree must release it; on failure it stays null
  // and nothing is freed.
  const std::unique_ptr<wchar_t, TLocalFree> owned(buffer);
  // Unsigned, so that a negative int prints as the system's code: -1 gives 4294967295.
  if (length == 0) return "Windows error " + std::to_string(static_cast<DWORD>(error));
  std::wstring_view text(buffer, length);
  // The system's texts end in a full stop and a line break.
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.remove_suffix(1);
  return win32::Utf8(text);
}

bool IsDiskFull(int error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace gatehouse::platform
