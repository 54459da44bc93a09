#include "platform/game.h"

#include <cerrno>
#include <system_error>

#include "core/settings_block.h"
#include "platform/payload_files.h"

namespace gatehouse::platform {

SpawnResult StartGame(const std::filesystem::path& launcherFolder, std::u16string_view run_custom) {
  namespace fs = std::filesystem;
  // A path that could leave the launcher's folder is neither given the run bit nor started.
  if (!IsSafeGamePath(run_custom)) return SpawnResult{false, EINVAL, 0};
  const fs::path game = NativePath(launcherFolder, run_custom);
  std::error_code ec;
  const fs::perms perms = fs::status(game, ec).permissions();
  if (!ec && (perms & fs::perms::owner_exec) == fs::perms::none)
    fs::permissions(game, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  return SpawnDetached(game, {}, game.parent_path());
}

}  // namespace gatehouse::platform
