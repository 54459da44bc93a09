#pragma once
// What the win32 files of this layer share: owned handles, and UTF-16 only where a Windows
// function takes or gives it.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace gatehouse::platform::win32 {

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE mean none.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : FHandle(handle) {}
  ~THandle() { Reset(); }
  THandle(THandle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
  THandle& operator=(THandle&& other) noexcept {
    if (this != &other) {
      Reset();
      FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return FHandle; }
  HANDLE Release() { return std::exchange(FHandle, nullptr); }
  bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
  // Closes the handle; the result of CloseHandle, for callers that must know.
  bool Close() {
    const bool closed = !Valid() || ::CloseHandle(FHandle) != 0;
    FHandle = nullptr;
    return closed;
  }
  void Reset() { Close(); }

 private:
  HANDLE FHandle = nullptr;
};

inline std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string Utf8(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

// A path's text in UTF-8 (path.string() would use the ANSI code page and lose characters).
inline std::string Utf8(const std::filesystem::path& path) {
  return Utf8(std::wstring_view(path.native()));
}

// The path as Windows' file functions take it beyond MAX_PATH characters: absolute, and under the
// "\\?\" prefix ("\\?\UNC\" for a share), which the system passes on without the length limit
// that it otherwise keeps unless both the program's manifest and the machine allow long paths.
// Shorter paths stay as they are. Only for the system's calls: std::filesystem and the C runtime
// do not all take the prefix.
inline std::wstring LongPath(const std::filesystem::path& path) {
  // CreateDirectoryW keeps 12 characters for an 8.3 name below MAX_PATH.
  constexpr std::size_t ShortEnough = MAX_PATH - 12;
  const std::wstring& native = path.native();
  if (native.size() < ShortEnough || native.starts_with(L"\\\\?\\")) return native;
  const DWORD size = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = size == 0 ? 0 : ::GetFullPathNameW(native.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return native;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace gatehouse::platform::win32
