#pragma once
// One update run per installation folder: an advisory lock on a file in the folder, held for as long
// as the launcher that took it lives. The system lets go of it when that process ends, however it
// ends, so a lock left by a dead launcher never blocks the next one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gatehouse::platform {

class TFolderLock {
 public:
  // The file the lock is taken on, inside the folder.
  static constexpr const char* FileName = ".launcher.lock";

  enum class TResult { Held, HeldElsewhere, Unavailable };

  // Tries to take the lock of folder without waiting. Held: this object holds it until it is
  // destroyed. HeldElsewhere: another process holds it. Unavailable: the lock file cannot be made
  // (a read-only folder, say); nothing is held, and the run reports its own errors later.
  explicit TFolderLock(const std::filesystem::path& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  TResult Result() const { return FResult; }

  // The exit status of a launcher that finds the lock held elsewhere, whichever its front end.
  static constexpr int BusyExitStatus = 3;
  // What a launcher that finds the lock held elsewhere tells the player before it ends.
  static constexpr const char16_t* BusyText =
      u"An update is already running in this folder (another launcher is open). Close it, or wait "
      u"until it has finished, then start again.";

 private:
  std::intptr_t FHandle = -1;  // a file descriptor, or a Windows HANDLE
  TResult FResult = TResult::Unavailable;
};

// Why a launcher cannot update folder, and the exit status it ends with.
struct TFolderRefusal {
  std::u16string text;
  int exitStatus = 1;
};

// Nothing when an update may run in folder. Otherwise: another launcher holds lock (BusyText), or
// this process cannot make files in folder (a plain request to move the game, exit status 1), which
// every step of the run would fail at, one box per file.
std::optional<TFolderRefusal> FolderRefusal(const TFolderLock& lock, const std::filesystem::path& folder);

}  // namespace gatehouse::platform
