#include "engine/stored_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

#include "core/error.h"
#include "core/settings_block.h"
#include "core/text.h"

namespace gatehouse {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStoredBytes = 8;

std::string Describe(const fs::path& path, const char* what, int error) {
  return std::string(what) + " \"" + path.string() + "\": " + std::strerror(error);
}

// Owns a file descriptor; Close reports the result so a failed flush is not lost.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Close() { return ::close(std::exchange(FFd, -1)); }

 private:
  int FFd;
};

// Creates a fresh file beside target, under a name no one else uses; returns its descriptor.
int CreateTemporaryBeside(const fs::path& target, fs::path& temporary) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    temporary = target;
    temporary += ".tmp" + std::to_string(random());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt >= 16) throw TError(Describe(target, "Cannot create", errno));
  }
}

void WriteWhole(int fd, const unsigned char* bytes, std::size_t size, const fs::path& target) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw TError(Describe(target, "Cannot write", written < 0 ? errno : EIO));
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

fs::path DataDatPath(const fs::path& launcherFolder, std::u16string_view run_custom) {
  // A game path that could leave the launcher's folder places nothing: data.dat stays beside it.
  if (!IsSafeGamePath(run_custom)) run_custom = {};
  const auto cut = run_custom.find_last_of(u"\\:");
  std::string folder =
      cut == std::u16string_view::npos ? std::string() : Utf16ToUtf8(run_custom.substr(0, cut + 1));
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // Joined as text: a launcher folder with a trailing separator gives no doubled one.
  std::string joined = launcherFolder.string() + "/" + folder + "data.dat";
  joined.erase(std::unique(joined.begin(), joined.end(), [](char a, char b) { return a == '/' && b == '/'; }),
               joined.end());
  return joined;
}

std::int64_t ReadStoredTimestamp(const fs::path& dataDat) {
  std::error_code ec;
  const bool exists = fs::exists(dataDat, ec);
  if (ec) throw TError(Describe(dataDat, "Cannot read", ec.value()));
  if (!exists) return 0;
  std::ifstream in(dataDat, std::ios::binary);
  unsigned char bytes[kStoredBytes] = {};  // a short file leaves the high-order bytes 0
  if (in.is_open()) in.read(reinterpret_cast<char*>(bytes), kStoredBytes);
  if (!in.is_open() || in.bad()) throw TError(Describe(dataDat, "Cannot read", errno));
  std::uint64_t value = 0;
  for (std::size_t i = kStoredBytes; i-- > 0;) value = (value << 8) | bytes[i];
  return static_cast<std::int64_t>(value);
}

void WriteStoredTimestamp(const fs::path& dataDat, std::int64_t timestamp) {
  unsigned char bytes[kStoredBytes];
  auto value = static_cast<std::uint64_t>(timestamp);
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  fs::path temporary;
  TFd fd(CreateTemporaryBeside(dataDat, temporary));
  try {
    WriteWhole(fd.Get(), bytes, sizeof bytes, dataDat);
    // On disk before the rename, so a crash leaves the old file or the new one, never a short one.
    if (::fsync(fd.Get()) != 0) throw TError(Describe(dataDat, "Cannot write", errno));
    if (fd.Close() != 0) throw TError(Describe(dataDat, "Cannot write", errno));
    std::error_code ec;
    fs::rename(temporary, dataDat, ec);
    if (ec) throw TError(Describe(dataDat, "Cannot replace", ec.value()));
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

bool IsNewer(std::int64_t manifestTimestamp, std::int64_t storedTimestamp) {
  // A NaN compares false either way, so it is never newer and never makes another value newer.
  return std::bit_cast<double>(manifestTimestamp) > std::bit_cast<double>(storedTimestamp);
}

}  // namespace gatehouse
