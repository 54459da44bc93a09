#pragma once
// One publish per server folder at a time: an advisory lock on a file in the folder, held for as
// long as the publish that took it lives. The system lets go of it when that process ends, however
// it ends, so a lock left by a killed publish never blocks the next one. The file names its holder
// (process, host, start) for the message a second publish gives; it is never removed, since a
// publish that found it gone would lock a new file beside a holder of the old one.

#include <cstdint>
#include <filesystem>
#include <string>

namespace gatehouse {

class TPublishLock {
 public:
  // The lock file, in the server folder.
  static constexpr const char* FileName = ".publish.lock";

  // Takes the lock of folder without waiting. Throws TError naming the holder when another process
  // holds it, or saying why the lock file cannot be made or locked.
  explicit TPublishLock(const std::filesystem::path& folder);
  ~TPublishLock();
  TPublishLock(const TPublishLock&) = delete;
  TPublishLock& operator=(const TPublishLock&) = delete;

  // When the lock was taken, by the clock of the folder's file system: whatever is written in the
  // folder after that has a modification time no earlier.
  std::filesystem::file_time_type Taken() const { return FTaken; }

 private:
  // What the lock file says of its holder: this process, this host, now.
  static std::string HolderText();
  static std::string HostName();
  // Throws the error a second publish gives, with what the lock file says of its holder.
  [[noreturn]] static void ThrowHeld(const std::filesystem::path& folder);
  void NoteTaken(const std::filesystem::path& folder);

  std::intptr_t FHandle = -1;  // a file descriptor, or a Windows HANDLE
  std::filesystem::file_time_type FTaken;
};

}  // namespace gatehouse
