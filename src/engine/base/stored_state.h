#pragma once
// data.dat: the timestamp of the last completely installed manifest, and the "newer" test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace gatehouse {

// launcher folder + folder part of run_custom (through its last backslash or colon) + "data.dat";
// beside the launcher when IsSafeGamePath refuses run_custom.
std::filesystem::path DataDatPath(const std::filesystem::path& launcherFolder,
                                  std::u16string_view run_custom);

// Up to 8 bytes, least significant first, into a zeroed value; a missing file reads as 0.
// Throws TError when the file exists but cannot be read.
std::int64_t ReadStoredTimestamp(const std::filesystem::path& dataDat);

// Replaces the file whole through a temporary file and a rename. Throws TError on failure. With a
// root, the file's folder is reached from it without following links (a link is a failure).
void WriteStoredTimestamp(const std::filesystem::path& dataDat, std::int64_t timestamp,
                          const std::filesystem::path& root = {});

// The rollback record: the timestamp of the newest signed list the launcher accepted, written the
// moment the list passed its checks, before anything is installed. Apart from data.dat, so that a
// damaged data.dat (or one whose pattern is a NaN) cannot switch the rollback check off. Beside the
// launcher, as 16 hexadecimal digits and a line end.
inline constexpr std::string_view AcceptedRecordName = ".launcher.accepted";

// Nothing when the file does not exist. Throws TError when it cannot be read or holds anything but
// what WriteAcceptedRecord writes.
std::optional<std::int64_t> ReadAcceptedRecord(const std::filesystem::path& record);
// Replaces the file whole through a temporary file and a rename. Throws TError on failure.
void WriteAcceptedRecord(const std::filesystem::path& record, std::int64_t timestamp);

// The manifest is newer: both 8-byte patterns taken as IEEE doubles, manifest > stored.
bool IsNewer(std::int64_t manifestTimestamp, std::int64_t storedTimestamp);

}  // namespace gatehouse
