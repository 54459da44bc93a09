#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/text.h"
#include "platform/payload_files.h"
#include "platform/temporary_name.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

fs::path NativePath(const fs::path& base, std::u16string_view manifestPath) {
  std::string utf8 = Utf16ToUtf8(manifestPath);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return base / fs::path(utf8);
}

namespace {

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool ProcessRuns(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A file this long is written out while it is written, in steps of WriteBehindStep.
constexpr std::int64_t WriteBehindFrom = 8 << 20;
constexpr std::int64_t WriteBehindStep = 4 << 20;

}  // namespace

// Asks the kernel to start writing out what was written, a step at a time, on a thread of its own.
// Left to the rename, ext4 allocates and writes out the whole file at once when it replaces the old
// one (auto_da_alloc), which holds the rename up by about 0.1 s for 64 MiB; a later fsync gains too.
struct TPartFile::TWriteBehind {
  std::mutex mutex;
  std::condition_variable moved;
  std::int64_t written = 0;
  std::int64_t started = 0;
  bool ended = false;
  std::thread thread;

  TWriteBehind(int fd, std::int64_t from) : started(from), thread([this, fd] { Run(fd); }) {}
  ~TWriteBehind() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    moved.notify_one();
    thread.join();
  }
  void Wrote(std::int64_t length) {
    {
      std::lock_guard lock(mutex);
      written = length;
      if (written - started < WriteBehindStep) return;
    }
    moved.notify_one();
  }
  void Run(int fd) {
    std::unique_lock lock(mutex);
    for (;;) {
      moved.wait(lock, [this] { return ended || written - started >= WriteBehindStep; });
      if (ended) return;
      const std::int64_t from = std::exchange(started, written);
      const std::int64_t to = started;
      lock.unlock();
      // Only a hint: a failure shows when the file is synced or read.
      ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }
};

TPartFile::TPartFile() = default;

TPartFile::~TPartFile() {
  Discard();
}

int TPartFile::Create(const fs::path& target) {
  Discard();
  if (const int error = OpenFolder(target); error != 0) return error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path name = TemporaryName(target.filename().string(), ::getpid(), NAME_MAX);
    std::intptr_t fd = -1;
    const int error = FFolder.OpenFile(name, TFolderBeneath::TOpen::CreateNew, fd);
    if (error == 0) {
      FDescriptor = fd;
      FWritten = 0;
      FTarget = target;
      FTemporary = std::move(name);
      return 0;
    }
    if (error != EEXIST) {
      FFolder.Close();
      return error;
    }
  }
  FFolder.Close();
  return EEXIST;
}

int TPartFile::Adopt(const fs::path& target, const fs::path& temporary, std::int64_t keep) {
  Discard();
  if (temporary.parent_path() != target.parent_path()) return EINVAL;
  if (const int error = OpenFolder(target); error != 0) return error;
  std::intptr_t fd = -1;
  // Appending: after the cut below, the writes go on from keep.
  int error = FFolder.OpenFile(temporary.filename(), TFolderBeneath::TOpen::Append, fd,
                               TFolderBeneath::TLinkInPlace::Remove);
  if (error == 0 && ::ftruncate(static_cast<int>(fd), keep) != 0) {
    error = errno;
    ::close(static_cast<int>(fd));
  }
  if (error != 0) {
    FFolder.Close();
    return error;
  }
  FDescriptor = fd;
  FWritten = keep;
  FTarget = target;
  FTemporary = temporary.filename();
  FAdopted = true;
  return 0;
}

int TPartFile::Write(const char* data, std::size_t size) {
  if (const int error = WriteAll(static_cast<int>(FDescriptor), data, size); error != 0) return error;
  FWritten += static_cast<std::int64_t>(size);
  if (FWritten >= WriteBehindFrom && !FWriteBehind)
    FWriteBehind = std::make_unique<TWriteBehind>(static_cast<int>(FDescriptor), 0);
  if (FWriteBehind) FWriteBehind->Wrote(FWritten);
  return 0;
}

int TPartFile::Sync() {
  FWriteBehind.reset();
  return ::fsync(FDescriptor) == 0 ? 0 : errno;
}

int TPartFile::Commit() {
  FWriteBehind.reset();
  int error = 0;
  // A file the user made executable (the game) stays so after an update.
  if (const int mode = FFolder.Mode(FTarget.filename()); mode >= 0) ::fchmod(FDescriptor, mode);
  if (::close(FDescriptor) != 0) error = errno;
  FDescriptor = -1;
  if (error == 0) error = FFolder.Rename(FTemporary, FTarget.filename());
  if (error != 0 && !FAdopted) FFolder.Remove(FTemporary);
  FFolder.Close();
  FTemporary.clear();
  FAdopted = false;
  return error;
}

void TPartFile::Discard() {
  FWriteBehind.reset();
  if (FDescriptor < 0) return;
  ::close(FDescriptor);
  FDescriptor = -1;
  if (!FAdopted) FFolder.Remove(FTemporary);
  FFolder.Close();
  FTemporary.clear();
  FAdopted = false;
}

bool IsStaleTemporary(std::string_view name) {
  const auto owner = static_cast<pid_t>(TemporaryOwner(name));
  return owner != 0 && owner != ::getpid() && !ProcessRuns(owner);
}

namespace {

// Opens path for reading and hands the descriptor to flush (fsync or syncfs).
int Flush(const fs::path& path, int (*flush)(int)) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = flush(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

int SyncFile(const fs::path& path) {
  return Flush(path, ::fsync);
}

int SyncFilesystem(const fs::path& path) {
  return Flush(path, ::syncfs);
}

TReadFile::~TReadFile() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

int TReadFile::Open(const fs::path& path, TLinks links) {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == TLinks::Refuse ? O_NOFOLLOW : 0));
  if (FDescriptor < 0) return errno;
  ::posix_fadvise(FDescriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

long TReadFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(FDescriptor, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) {
      FError = errno;
      return -1;
    }
  }
}

TWriteFile::~TWriteFile() {
  Close();
}

int TWriteFile::Write(const char* data, std::size_t size) {
  return WriteAll(static_cast<int>(FDescriptor), data, size);
}

int TWriteFile::Resize(std::int64_t size) {
  return ::ftruncate(static_cast<int>(FDescriptor), size) == 0 ? 0 : errno;
}

int TWriteFile::Sync() {
  return ::fsync(static_cast<int>(FDescriptor)) == 0 ? 0 : errno;
}

int TWriteFile::Close() {
  if (FDescriptor < 0) return 0;
  return ::close(std::exchange(FDescriptor, -1)) == 0 ? 0 : errno;
}

int CheckWritableFolder(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

bool FileExists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
  return a == b;
}

}  // namespace gatehouse::platform
