#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_beneath.h"

namespace gatehouse::platform {
namespace fs = std::filesystem;

// One walk for every kernel: each step goes from the descriptor of the folder before it, with
// O_NOFOLLOW, which is what openat2's RESOLVE_NO_SYMLINKS would do in one call, and it makes the
// missing folders on the way as it goes.

namespace {

class TDescriptor {
 public:
  explicit TDescriptor(int fd = -1) : FFd(fd) {}
  ~TDescriptor() { Reset(); }
  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) ::close(std::exchange(FFd, -1));
  }

 private:
  int FFd;
};

bool IsLinkAt(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder name in folder, never through a link; made first when create and missing.
int OpenFolderAt(int folder, const char* name, bool create, TDescriptor& out) {
  constexpr int Flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder, name, Flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(folder, name, 0777) != 0 && errno != EEXIST) return errno;
    fd = ::openat(folder, name, Flags);
  }
  if (fd < 0) {
    // O_DIRECTORY answers a link with ENOTDIR on some kernels: tell it as the link it is.
    const int error = errno;
    // A file with the folder's name is in the way, as mkdir would say.
    if (error == ENOTDIR) return IsLinkAt(folder, name) ? ELOOP : EEXIST;
    return error;
  }
  out = TDescriptor(fd);
  return 0;
}

// Removes everything inside the open folder, links as names, never following them.
int EmptyFolder(int folder) {
  const int fd = ::dup(folder);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  int first = 0;
  for (const std::string& name : names) {
    TDescriptor inner;
    if (OpenFolderAt(folder, name.c_str(), false, inner) == 0) {
      if (const int error = EmptyFolder(inner.Get()); error != 0 && first == 0) first = error;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && first == 0) first = errno;
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT && first == 0) {
      first = errno;
    }
  }
  return first;
}

}  // namespace

int LinkError() {
  return ELOOP;
}

struct TFolderBeneath::TState {
  TDescriptor folder;
};

TFolderBeneath::TFolderBeneath() = default;
TFolderBeneath::~TFolderBeneath() = default;
TFolderBeneath::TFolderBeneath(TFolderBeneath&&) noexcept = default;
TFolderBeneath& TFolderBeneath::operator=(TFolderBeneath&&) noexcept = default;

int TFolderBeneath::OpenRoot(const fs::path& root) {
  TDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return errno;
  FState = std::make_unique<TState>();
  FState->folder = std::move(folder);
  return 0;
}

int TFolderBeneath::OpenNext(const fs::path&, const fs::path& name, bool create) {
  if (!IsPlainName(name)) return EINVAL;
  TDescriptor next;
  if (const int error = OpenFolderAt(FState->folder.Get(), name.c_str(), create, next); error != 0)
    return error;
  FState->folder = std::move(next);
  return 0;
}

void TFolderBeneath::Close() {
  FState.reset();
}

int TFolderBeneath::OpenFile(const fs::path& name, TOpen how, std::intptr_t& file, TLinkInPlace link) const {
  if (!FState || !IsPlainName(name)) return EINVAL;
  // Non-blocking, so that a fifo planted under the name fails rather than waits for a reader.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (how == TOpen::CreateNew) flags |= O_EXCL;
  if (how == TOpen::Replace) flags |= O_TRUNC;
  if (how == TOpen::Append) flags |= O_APPEND;
  const int folder = FState->folder.Get();
  int fd = ::openat(folder, name.c_str(), flags, 0666);
  if (fd < 0 && link == TLinkInPlace::Remove && IsLinkAt(folder, name.c_str()) &&
      ::unlinkat(folder, name.c_str(), 0) == 0)
    fd = ::openat(folder, name.c_str(), flags | O_EXCL, 0666);
  if (fd < 0) return errno == EEXIST && IsLinkAt(folder, name.c_str()) ? ELOOP : errno;
  struct stat info {};
  // A fifo or device planted under our name is no file of ours either.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  file = fd;
  return 0;
}

int TFolderBeneath::Rename(const fs::path& from, const fs::path& to) const {
  if (!FState || !IsPlainName(from) || !IsPlainName(to)) return EINVAL;
  const int folder = FState->folder.Get();
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

int TFolderBeneath::Remove(const fs::path& name) const {
  if (!FState || !IsPlainName(name)) return EINVAL;
  return ::unlinkat(FState->folder.Get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int TFolderBeneath::Mode(const fs::path& name) const {
  struct stat info {};
  if (!FState || ::fstatat(FState->folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode))
    return -1;
  return static_cast<int>(info.st_mode & 07777);
}

bool IsLink(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int RemoveTreeBeneath(const fs::path& root, const fs::path& relative) {
  TFolderBeneath parent;
  if (const int error = parent.Open(root, relative.parent_path(), false); error != 0)
    return error == ENOENT ? 0 : error;
  const fs::path name = relative.filename();
  const int folder = parent.FState->folder.Get();  // a friend's view of it
  TDescriptor inner;
  if (const int error = OpenFolderAt(folder, name.c_str(), false, inner); error != 0) {
    // A link, a file or nothing: removed as a name.
    if (error == ENOENT) return 0;
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  const int emptied = EmptyFolder(inner.Get());
  if (emptied != 0) return emptied;
  return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace gatehouse::platform
