#pragma once
// Starting the configured game.

#include <filesystem>
#include <string_view>

#include "platform/spawn.h"

namespace gatehouse::platform {

// Starts launcher folder + run_custom (backslash-separated) with no arguments and no shell; the
// game inherits the current working folder. Installed files arrive without the run bit, so the
// game file gets it first. A run_custom that IsSafeGamePath refuses fails with EINVAL, untouched.
SpawnResult StartGame(const std::filesystem::path& launcherFolder, std::u16string_view run_custom);

}  // namespace gatehouse::platform
