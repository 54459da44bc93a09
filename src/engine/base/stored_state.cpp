#include "engine/base/stored_state.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "platform/error.h"
#include "platform/payload_files.h"

namespace gatehouse {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStoredBytes = 8;

std::string Describe(const fs::path& path, const char* what, std::string_view why) {
  return std::string(what) + " \"" + PathText(path) + "\": " + std::string(why);
}

std::string Describe(const fs::path& path, const char* what, int error) {
  return Describe(path, what, platform::ErrorText(error));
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
  std::string joined = PathText(launcherFolder) + "/" + folder + "data.dat";
  joined.erase(std::unique(joined.begin(), joined.end(), [](char a, char b) { return a == '/' && b == '/'; }),
               joined.end());
  return PathOfText(joined);
}

std::int64_t ReadStoredTimestamp(const fs::path& dataDat) {
  std::error_code ec;
  const bool exists = fs::exists(dataDat, ec);
  if (ec) throw TError(Describe(dataDat, "Cannot read", ec.message()));
  if (!exists) return 0;
  std::ifstream in(dataDat, std::ios::binary);
  unsigned char bytes[kStoredBytes] = {};  // a short file leaves the high-order bytes 0
  if (in.is_open()) in.read(reinterpret_cast<char*>(bytes), kStoredBytes);
  if (!in.is_open() || in.bad()) throw TError(Describe(dataDat, "Cannot read", std::strerror(errno)));
  std::uint64_t value = 0;
  for (std::size_t i = kStoredBytes; i-- > 0;) value = (value << 8) | bytes[i];
  return static_cast<std::int64_t>(value);
}

void WriteStoredTimestamp(const fs::path& dataDat, std::int64_t timestamp, const fs::path& root) {
  unsigned char bytes[kStoredBytes];
  auto value = static_cast<std::uint64_t>(timestamp);
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  platform::TPartFile file;
  file.SetRoot(root);
  if (const int error = file.Create(dataDat); error != 0)
    throw TError(Describe(dataDat, "Cannot create", error));
  // On disk before the rename, so a crash leaves the old file or the new one, never a short one.
  if (const int error = file.Write(reinterpret_cast<const char*>(bytes), sizeof bytes); error != 0)
    throw TError(Describe(dataDat, "Cannot write", error));
  if (const int error = file.Sync(); error != 0) throw TError(Describe(dataDat, "Cannot write", error));
  if (const int error = file.Commit(); error != 0) throw TError(Describe(dataDat, "Cannot replace", error));
}

std::optional<std::int64_t> ReadAcceptedRecord(const fs::path& record) {
  std::error_code ec;
  const bool exists = fs::exists(record, ec);
  if (ec) throw TError(Describe(record, "Cannot read", ec.message()));
  if (!exists) return std::nullopt;
  constexpr std::size_t RecordSize = 17;  // 16 digits and "\n"
  std::ifstream in(record, std::ios::binary);
  char text[RecordSize + 1] = {};
  if (in.is_open()) in.read(text, sizeof text);
  if (!in.is_open() || in.bad()) throw TError(Describe(record, "Cannot read", std::strerror(errno)));
  const std::string_view got(text, static_cast<std::size_t>(in.gcount()));
  std::int64_t timestamp = 0;
  bool read = got.size() == RecordSize && got.back() == '\n';
  try {
    if (read) timestamp = ParseManifestTimestamp(got.substr(0, RecordSize - 1));
  } catch (const TError&) {
    read = false;
  }
  // Guessing a value would either lock the game out or let an old list back in.
  if (!read)
    throw TError(Describe(record, "Damaged record of the newest update list accepted",
                          "delete it to accept any signed list not older than the one installed"));
  return timestamp;
}

void WriteAcceptedRecord(const fs::path& record, std::int64_t timestamp) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(timestamp));
  WriteFileAtomically(record, text, fs::perms::owner_read | fs::perms::owner_write);
}

bool IsNewer(std::int64_t manifestTimestamp, std::int64_t storedTimestamp) {
  // A NaN compares false either way, so it is never newer and never makes another value newer.
  return std::bit_cast<double>(manifestTimestamp) > std::bit_cast<double>(storedTimestamp);
}

}  // namespace gatehouse
