#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/folder_beneath.h"
#include "platform/win32.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

// Windows has no openat: each folder on the way is opened itself (FILE_FLAG_OPEN_REPARSE_POINT),
// looked at, and held open without FILE_SHARE_DELETE while the TFolderBeneath lives, so that no
// folder on the way can be renamed or replaced by a junction after it was checked. Files are then
// named by path below the held folders.

namespace {

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack.
constexpr int StoppedOnLink = 681;

int LastError() {
  return static_cast<int>(::GetLastError());
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Why a folder could not be opened: a missing one is a path not found, as Win32 tells it for a
// file in it.
int FolderError() {
  const DWORD error = ::GetLastError();
  return IsMissing(error) ? ERROR_PATH_NOT_FOUND : static_cast<int>(error);
}

// The folder at path itself, never what a reparse point there leads to (unless follow, for the
// root), shared for reading and writing but not for deletion.
win32::THandle OpenFolderHandle(const fs::path& path, bool follow = false) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return win32::THandle(::CreateFileW(win32::LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                      nullptr));
}

DWORD Attributes(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// 0 when handle is a folder and no reparse point, or why not.
int CheckFolder(HANDLE handle) {
  const DWORD attributes = Attributes(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return StoppedOnLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
}

// The folder name in the held folder path, never through a reparse point; made first when create.
int OpenFolderBelow(const fs::path& path, bool create, win32::THandle& out) {
  win32::THandle folder = OpenFolderHandle(path);
  if (!folder.Valid() && create && IsMissing(::GetLastError())) {
    if (!::CreateDirectoryW(win32::LongPath(path).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
      return LastError();
    folder = OpenFolderHandle(path);
  }
  if (!folder.Valid()) return FolderError();
  if (const int error = CheckFolder(folder.Get()); error != 0) return error;
  out = std::move(folder);
  return 0;
}

// Removes a name whose attributes are known: a reparse point itself (a junction is a folder),
// a file, never following either.
bool RemoveName(const fs::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ::RemoveDirectoryW(win32::LongPath(path).c_str()) != 0;
  return ::DeleteFileW(win32::LongPath(path).c_str()) != 0;
}

int RemoveTree(const fs::path& folder);

// Removes path, whose attributes were found as attributes: a folder with what is in it, anything
// else (a junction or link too) as a name.
int RemoveEntry(const fs::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    win32::THandle held;
    // Held while it is emptied, so that it cannot become a junction meanwhile.
    if (const int error = OpenFolderBelow(path, false, held); error != 0) {
      if (error != StoppedOnLink) return error;
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;  // it became one since it was listed
    } else {
      const int emptied = RemoveTree(path);
      held.Reset();
      if (emptied != 0) return emptied;
    }
  }
  return RemoveName(path, attributes) || IsMissing(::GetLastError()) ? 0 : LastError();
}

int RemoveTree(const fs::path& folder) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW(win32::LongPath(folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return IsMissing(::GetLastError()) ? 0 : LastError();
  std::vector<std::pair<std::wstring, DWORD>> entries;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(name, data.dwFileAttributes);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  int first = 0;
  for (const auto& [name, attributes] : entries)
    if (const int error = RemoveEntry(folder / name, attributes); error != 0 && first == 0) first = error;
  return first;
}

}  // namespace

int LinkError() {
  return StoppedOnLink;
}

struct TFolderBeneath::TState {
  std::vector<win32::THandle> folders;  // the root and each folder below it, held
};

TFolderBeneath::TFolderBeneath() = default;
TFolderBeneath::~TFolderBeneath() = default;
TFolderBeneath::TFolderBeneath(TFolderBeneath&&) noexcept = default;
TFolderBeneath& TFolderBeneath::operator=(TFolderBeneath&&) noexcept = default;

int TFolderBeneath::OpenRoot(const fs::path& root) {
  win32::THandle top = OpenFolderHandle(root, true);  // the root is taken as it is
  if (!top.Valid()) return FolderError();
  FState = std::make_unique<TState>();
  FState->folders.push_back(std::move(top));
  return 0;
}

int TFolderBeneath::OpenNext(const fs::path& at, const fs::path& name, bool create) {
  if (!IsPlainName(name)) return ERROR_INVALID_NAME;
  win32::THandle next;
  if (const int error = OpenFolderBelow(at, create, next); error != 0) return error;
  FState->folders.push_back(std::move(next));
  return 0;
}

void TFolderBeneath::Close() {
  FState.reset();
}

int TFolderBeneath::OpenFile(const fs::path& name, TOpen how, std::intptr_t& file, TLinkInPlace link) const {
  if (!FState || !IsPlainName(name)) return ERROR_INVALID_NAME;
  const fs::path path = FPath / name;
  for (int attempt = 0;; ++attempt) {
    // The name itself is opened, a link too, and looked at before a byte is written.
    win32::THandle handle(::CreateFileW(win32::LongPath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ, nullptr,
                                        how == TOpen::CreateNew ? CREATE_NEW : OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.Valid()) return LastError();
    const DWORD attributes = Attributes(handle.Get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      handle.Reset();
      if (link == TLinkInPlace::Refuse || attempt > 0) return StoppedOnLink;
      if (!RemoveName(path, attributes)) return LastError();
      continue;
    }
    LARGE_INTEGER zero{};
    if (how == TOpen::Replace && !::SetEndOfFile(handle.Get())) return LastError();
    if (how == TOpen::Append && !::SetFilePointerEx(handle.Get(), zero, nullptr, FILE_END))
      return LastError();
    file = reinterpret_cast<std::intptr_t>(handle.Release());
    return 0;
  }
}

int TFolderBeneath::Rename(const fs::path& from, const fs::path& to) const {
  if (!FState || !IsPlainName(from) || !IsPlainName(to)) return ERROR_INVALID_NAME;
  // A link at to is replaced as a name; the rename is written through before it counts.
  return ::MoveFileExW(win32::LongPath(FPath / from).c_str(), win32::LongPath(FPath / to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

int TFolderBeneath::Remove(const fs::path& name) const {
  if (!FState || !IsPlainName(name)) return ERROR_INVALID_NAME;
  const fs::path path = FPath / name;
  const DWORD attributes = ::GetFileAttributesW(win32::LongPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return RemoveName(path, attributes) ? 0 : LastError();
}

int TFolderBeneath::Mode(const fs::path&) const {
  return -1;  // Windows keeps no permission bits that an update should carry over
}

bool IsLink(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::LongPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int RemoveTreeBeneath(const fs::path& root, const fs::path& relative) {
  TFolderBeneath parent;
  if (const int error = parent.Open(root, relative.parent_path(), false); error != 0)
    return IsMissing(static_cast<DWORD>(error)) ? 0 : error;
  const fs::path path = parent.Path() / relative.filename();
  const DWORD attributes = ::GetFileAttributesW(win32::LongPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(::GetLastError()) ? 0 : LastError();
  return RemoveEntry(path, attributes);
}

}  // namespace gatehouse::platform
