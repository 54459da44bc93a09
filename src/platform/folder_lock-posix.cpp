#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace gatehouse::platform {

TFolderLock::TFolderLock(const std::filesystem::path& folder) {
  // Close-on-exec: the update script, the new launcher and the game must not inherit the lock.
  FHandle = ::open((folder / FileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (FHandle < 0) return;
  int rc = 0;
  do {
    rc = ::flock(FHandle, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    FResult = TResult::Held;
    return;
  }
  FResult = errno == EWOULDBLOCK ? TResult::HeldElsewhere : TResult::Unavailable;
  ::close(FHandle);
  FHandle = -1;
}

TFolderLock::~TFolderLock() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace gatehouse::platform
