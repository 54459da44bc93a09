#include <windows.h>

#include "core/settings_block.h"
#include "platform/game.h"
#include "platform/payload_files.h"

namespace gatehouse::platform {

SpawnResult StartGame(const std::filesystem::path& launcherFolder, std::u16string_view run_custom) {
  // A path that could leave the launcher's folder is not started. Windows has no run bit to give.
  if (!IsSafeGamePath(run_custom)) return SpawnResult{false, ERROR_BAD_PATHNAME, 0};
  return SpawnDetached(NativePath(launcherFolder, run_custom), {});
}

}  // namespace gatehouse::platform
