#pragma once
// Starting the configured game.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/spawn.h"

namespace gatehouse::platform {

// Starts launcher folder + run_custom (backslash-separated) with no arguments, in the game file's
// own folder, where games look for their data. Here without a shell; installed files arrive without
// the run bit, so the game file gets it first. On Windows through the shell, which asks the player
// for the rights a game that needs them. A run_custom that IsSafeGamePath refuses fails with an
// error number of this layer, untouched. The game has started only when the result is ok.
SpawnResult StartGame(const std::filesystem::path& launcherFolder, std::u16string_view run_custom);

// What the player is told when StartGame failed with error.
std::u16string GameNotStartedText(std::u16string_view run_custom, int error);

}  // namespace gatehouse::platform
