/*
 * Makes a new key file through the Win32 API, fills it and deletes it again unless the caller
 * calls Keep. CREATE_NEW refuses an existing path, and Close must follow the last Write because it
 * gives up the handle. FKept alone decides whether the destructor deletes the path.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/error.h"
#include "core/path_text.h"
#include "key_file.h"
#include "platform/error.h"

namespace gatehouse {

namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, DWORD error) {
  throw TError(std::string(what) + " " + PathText(path) + ": " +
               platform::ErrorText(static_cast<int>(error)));
}

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

TKeyFile::TKeyFile(const std::filesystem::path& path, bool /*ownerOnly*/) : FPath(path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      throw TError(PathText(path) + " already exists; publish does not replace a key file");
    Fail("cannot create", path, error);
  }
  FHandle = reinterpret_cast<std::intptr_t>(handle);
}

TKeyFile::~TKeyFile() {
  if (FHandle != -1) ::CloseHandle(Handle(FHandle));
  // Comes after CloseHandle: the file was opened with share mode 0, so deleting it while the
  // handle is open would fail.
  if (!FKept) ::DeleteFileW(FPath.c_str());
}

void TKeyFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in a DWORD, so long input goes in pieces of at most 1 MiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(Handle(FHandle), bytes.data(), piece, &written, nullptr) || written == 0)
      Fail("cannot write", FPath, ::GetLastError());
    bytes.remove_prefix(written);
  }
}

void TKeyFile::Close() {
  if (!::FlushFileBuffers(Handle(FHandle))) Fail("cannot write", FPath, ::GetLastError());
  // Cleared first, so the destructor never closes this handle twice.
  const HANDLE handle = Handle(std::exchange(FHandle, -1));
  if (!::CloseHandle(handle)) Fail("cannot write", FPath, ::GetLastError());
}

}  // namespace gatehouse
