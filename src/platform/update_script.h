#pragma once
// The script that finishes a self-replacement once the launcher has gone: which one this system
// runs (update.sh through /bin/sh, update.bat through the command processor), its bytes, and how
// it is started.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/replace_script.h"
#include "platform/spawn.h"

namespace gatehouse::platform {

// The script's file name in the launcher folder: "update.sh" or "update.bat".
std::string_view UpdateScriptName();

// A launcher entry path that names the script's own file in the launcher folder (on Windows
// whatever the case, and with the trailing dots and blanks that Windows drops), which would
// overwrite the script or the new copy.
bool IsUpdateScriptName(std::string_view path);

// The script's bytes. folder is the launcher folder; relaunchArgs are the options the new launcher
// (or the old one again, when the replacement fails) is started with where the script can pass them.
std::string BuildUpdateScript(const ReplaceScriptInput& input, const std::filesystem::path& folder,
                              const std::vector<std::string>& relaunchArgs);

// Starts the script written as folder / UpdateScriptName() for input, detached and without a
// window, in folder.
SpawnResult StartUpdateScript(const std::filesystem::path& folder, const ReplaceScriptInput& input);

}  // namespace gatehouse::platform
