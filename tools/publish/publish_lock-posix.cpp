#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "core/path_text.h"
#include "platform/error.h"
#include "publish_lock.h"

namespace gatehouse {

TPublishLock::TPublishLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / FileName;
  // Close-on-exec: nothing publish starts may keep the lock after it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw TError("cannot make the lock file " + PathText(file) + ": " + platform::ErrorText(errno));
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) ThrowHeld(folder);
    throw TError("cannot lock " + PathText(file) + ": " + platform::ErrorText(error));
  }
  FHandle = fd;
  // The holder's line is only for people: a lock that cannot say it still excludes.
  const std::string holder = HolderText();
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.data(), holder.size(), 0);
  }
  NoteTaken(folder);
}

TPublishLock::~TPublishLock() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

std::string TPublishLock::HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this host";
  return name;
}

}  // namespace gatehouse
