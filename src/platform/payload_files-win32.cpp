#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/payload_files.h"
#include "platform/temporary_name.h"
#include "platform/win32.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

fs::path NativePath(const fs::path& base, std::u16string_view manifestPath) {
  // Backslashes already separate folders here; the text only changes its width.
  return base / fs::path(std::wstring(manifestPath.begin(), manifestPath.end()));
}

namespace {

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack.
constexpr int StoppedOnLink = 681;

// Longest file name NTFS takes, in UTF-16 units; counting UTF-8 bytes against it stays within.
constexpr std::size_t NameMax = 255;

int LastError() {
  return static_cast<int>(::GetLastError());
}

HANDLE AsHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

int WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data, piece, &written, nullptr)) return LastError();
    data += written;
    size -= written;
  }
  return 0;
}

bool ProcessRuns(long pid) {
  const win32::THandle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // A process we may not open still runs; one that is gone has no id to open.
  if (!process.Valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

// NTFS needs no help: a replacing rename does not write the file out.
struct TPartFile::TWriteBehind {};

TPartFile::TPartFile() = default;

TPartFile::~TPartFile() {
  Discard();
}

int TPartFile::Create(const fs::path& target) {
  Discard();
  if (const int error = OpenFolder(target); error != 0) return error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path name = win32::Wide(
        TemporaryName(win32::Utf8(target.filename()), static_cast<long>(::GetCurrentProcessId()), NameMax));
    std::intptr_t file = -1;
    const int error = FFolder.OpenFile(name, TFolderBeneath::TOpen::CreateNew, file);
    if (error == 0) {
      FDescriptor = file;
      FTarget = target;
      FTemporary = std::move(name);
      return 0;
    }
    if (error != ERROR_FILE_EXISTS) {
      FFolder.Close();
      return error;
    }
  }
  FFolder.Close();
  return ERROR_FILE_EXISTS;
}

int TPartFile::Adopt(const fs::path& target, const fs::path& temporary, std::int64_t keep) {
  Discard();
  if (temporary.parent_path() != target.parent_path()) return ERROR_INVALID_NAME;
  if (const int error = OpenFolder(target); error != 0) return error;
  // Readable beside the writing: what was written is read back for its digests.
  std::intptr_t opened = -1;
  int error = FFolder.OpenFile(temporary.filename(), TFolderBeneath::TOpen::Append, opened,
                               TFolderBeneath::TLinkInPlace::Remove);
  win32::THandle file(error == 0 ? AsHandle(opened) : nullptr);
  LARGE_INTEGER at{};
  at.QuadPart = keep;
  if (error == 0 && (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get())))
    error = LastError();
  if (error != 0) {
    FFolder.Close();
    return error;
  }
  FDescriptor = reinterpret_cast<std::intptr_t>(file.Release());
  FTarget = target;
  FTemporary = temporary.filename();
  FAdopted = true;
  return 0;
}

int TPartFile::Write(const char* data, std::size_t size) {
  return WriteAll(AsHandle(FDescriptor), data, size);
}

int TPartFile::Sync() {
  return ::FlushFileBuffers(AsHandle(FDescriptor)) ? 0 : LastError();
}

int TPartFile::Commit() {
  // Windows has no call that flushes a whole volume without administrator rights, so each file
  // reaches the disk here, and the rename is written through before it counts.
  win32::THandle file(AsHandle(std::exchange(FDescriptor, -1)));
  int error = 0;
  if (!::FlushFileBuffers(file.Get())) error = LastError();
  if (!file.Close() && error == 0) error = LastError();
  if (error == 0) error = FFolder.Rename(FTemporary, FTarget.filename());
  if (error != 0 && !FAdopted) FFolder.Remove(FTemporary);
  FFolder.Close();
  FTemporary.clear();
  FAdopted = false;
  return error;
}

void TPartFile::Discard() {
  if (FDescriptor == -1) return;
  ::CloseHandle(AsHandle(std::exchange(FDescriptor, -1)));
  if (!FAdopted) FFolder.Remove(FTemporary);
  FFolder.Close();
  FTemporary.clear();
  FAdopted = false;
}

bool IsStaleTemporary(std::string_view name) {
  const long owner = TemporaryOwner(name);
  return owner != 0 && owner != static_cast<long>(::GetCurrentProcessId()) && !ProcessRuns(owner);
}

int SyncFile(const fs::path& path) {
  const win32::THandle file(::CreateFileW(win32::LongPath(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  return ::FlushFileBuffers(file.Get()) ? 0 : LastError();
}

int SyncFilesystem(const fs::path&) {
  // Every file TPartFile commits is already on the disk (see Commit).
  return 0;
}

TReadFile::~TReadFile() {
  if (FDescriptor != -1) ::CloseHandle(AsHandle(FDescriptor));
}

int TReadFile::Open(const fs::path& path, TLinks links) {
  if (FDescriptor != -1) ::CloseHandle(AsHandle(std::exchange(FDescriptor, -1)));
  // Opening the link itself and looking at it is what refuses a link without a race.
  const DWORD flags =
      FILE_FLAG_SEQUENTIAL_SCAN | (links == TLinks::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  win32::THandle file(::CreateFileW(win32::LongPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
  if (!file.Valid()) return LastError();
  if (links == TLinks::Refuse) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) return LastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return StoppedOnLink;
  }
  FDescriptor = reinterpret_cast<std::intptr_t>(file.Release());
  return 0;
}

long TReadFile::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(AsHandle(FDescriptor), buffer, piece, &got, nullptr)) {
    FError = LastError();
    return -1;
  }
  return static_cast<long>(got);
}

TWriteFile::~TWriteFile() {
  Close();
}

int TWriteFile::Write(const char* data, std::size_t size) {
  return WriteAll(AsHandle(FDescriptor), data, size);
}

int TWriteFile::Resize(std::int64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = size;
  const HANDLE file = AsHandle(FDescriptor);
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) return LastError();
  // Later writes go on at the end, as they do on an appended file.
  return ::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END) ? 0 : LastError();
}

int TWriteFile::Sync() {
  return ::FlushFileBuffers(AsHandle(FDescriptor)) ? 0 : LastError();
}

int TWriteFile::Close() {
  if (FDescriptor == -1) return 0;
  return ::CloseHandle(AsHandle(std::exchange(FDescriptor, -1))) ? 0 : LastError();
}

int CheckWritableFolder(const fs::path& folder) {
  // Windows answers the question only by trying: a file that goes when its handle closes.
  const fs::path probe =
      folder / win32::Wide(TemporaryName("writable", static_cast<long>(::GetCurrentProcessId()), NameMax));
  const win32::THandle file(::CreateFileW(win32::LongPath(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                          nullptr));
  return file.Valid() ? 0 : LastError();
}

bool FileExists(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::LongPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
  // The file system's own rule: letters compared by their upper case, with no locale.
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace gatehouse::platform
