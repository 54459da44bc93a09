#include <shellapi.h>
#include <windows.h>

#include "core/settings_block.h"
#include "platform/game.h"
#include "platform/payload_files.h"
#include "platform/win32.h"

namespace gatehouse::platform {

SpawnResult StartGame(const std::filesystem::path& launcherFolder, std::u16string_view run_custom) {
  // A path that could leave the launcher's folder is not started. Windows has no run bit to give.
  if (!IsSafeGamePath(run_custom)) return SpawnResult{false, ERROR_BAD_PATHNAME, 0};
  const std::filesystem::path game = NativePath(launcherFolder, run_custom);
  const std::filesystem::path folder = game.parent_path();
  // The shell, not CreateProcess: a game whose manifest asks for an administrator's rights fails
  // there with ERROR_ELEVATION_REQUIRED, while the shell asks the player. NOASYNC: the launcher
  // ends soon after, and the start must be done by then.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = game.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return {false, static_cast<int>(::GetLastError()), 0};
  const win32::THandle process(info.hProcess);
  return {true, 0, info.hProcess ? static_cast<long>(::GetProcessId(info.hProcess)) : 0};
}

}  // namespace gatehouse::platform
