#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/payload_files.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

fs::path NativePath(const fs::path& base, std::u16string_view manifestPath) {
  std::string utf8 = Utf16ToUtf8(manifestPath);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return base / fs::path(utf8);
}

namespace {

// A temporary is named "." + target name + ".PID.COUNT.RANDOM.part"; the process id tells whose.
constexpr std::string_view TemporaryEnd = ".part";

// The process id in a temporary's name, or 0 when the name is not one of ours.
pid_t TemporaryOwner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(TemporaryEnd)) return 0;
  name.remove_suffix(TemporaryEnd.size());
  std::string_view fields[3];
  for (int i = 2; i >= 0; --i) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;  // the target name may not be empty
    fields[i] = name.substr(dot + 1);
    name = name.substr(0, dot);
    if (fields[i].empty() || fields[i].size() > 10 ||
        fields[i].find_first_not_of("0123456789") != std::string_view::npos)
      return 0;
  }
  const long pid = std::stol(std::string(fields[0]));
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

bool ProcessRuns(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Unique per process and call; the random part keeps two processes apart.
std::string TemporarySuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." + std::to_string(random()) +
         ".part";
}

// "." + the target's name + a fresh suffix. A long name is cut (at a character boundary) so that
// the temporary's stays within the longest name the filesystem takes: the target itself may be
// that long, and the name part only tells a person whose temporary it is.
std::string TemporaryName(const fs::path& target) {
  const std::string suffix = TemporarySuffix();
  std::string name = target.filename().string();
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + suffix;
}

}  // namespace

int TPartFile::Create(const fs::path& target) {
  Discard();
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temporary = target;
    temporary.replace_filename(TemporaryName(target));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FDescriptor = fd;
      FTarget = target;
      FTemporary = std::move(temporary);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int TPartFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(FDescriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int TPartFile::Commit() {
  int error = 0;
  // A file the user made executable (the game) stays so after an update.
  struct stat existing {};
  if (::stat(FTarget.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(FDescriptor, existing.st_mode & 07777);
  if (::close(FDescriptor) != 0) error = errno;
  FDescriptor = -1;
  if (error == 0 && ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(FTemporary.c_str());
  FTemporary.clear();
  return error;
}

void TPartFile::Discard() {
  if (FDescriptor < 0) return;
  ::close(FDescriptor);
  FDescriptor = -1;
  ::unlink(FTemporary.c_str());
  FTemporary.clear();
}

void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = TemporaryOwner(it->path().filename().native());
    if (owner == 0 || owner == ::getpid() || ProcessRuns(owner)) continue;
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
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

int TReadFile::Open(const fs::path& path) {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FDescriptor < 0) return errno;
  ::posix_fadvise(FDescriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

long TReadFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(FDescriptor, buffer, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool FileExists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace gatehouse::platform
