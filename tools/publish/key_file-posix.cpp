/*
 * Makes a new key file, fills it and deletes it again unless the caller calls Keep. The
 * constructor opens it exclusively, Write may then run several times, and Close comes last because
 * it gives up the descriptor. FHandle is -1 after that, while FKept alone decides whether the
 * destructor unlinks the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/error.h"
#include "core/path_text.h"
#include "key_file.h"
#include "platform/error.h"

namespace gatehouse {

namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
  throw TError(std::string(what) + " " + PathText(path) + ": " + platform::ErrorText(error));
}

}  // namespace

TKeyFile::TKeyFile(const std::filesystem::path& path, bool ownerOnly) : FPath(path) {
  const mode_t mode = ownerOnly ? 0600 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST)
      throw TError(PathText(path) + " already exists; publish does not replace a key file");
    Fail("cannot create", path, errno);
  }
  FHandle = fd;
  // The umask may only have narrowed the mode; this makes it exact.
  if (::fchmod(fd, mode) != 0) Fail("cannot set the mode of", path, errno);
}

TKeyFile::~TKeyFile() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
  if (!FKept) ::unlink(FPath.c_str());
}

void TKeyFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(FHandle), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 leaves no errno to report, so it is raised as a full disk instead of
    // looping forever.
    if (n <= 0) Fail("cannot write", FPath, n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TKeyFile::Close() {
  if (::fsync(static_cast<int>(FHandle)) != 0) Fail("cannot write", FPath, errno);
  // Cleared before the close, so the destructor cannot close the same number again when this
  // throws.
  const int fd = static_cast<int>(std::exchange(FHandle, -1));
  if (::close(fd) != 0) Fail("cannot write", FPath, errno);
}

}  // namespace gatehouse
