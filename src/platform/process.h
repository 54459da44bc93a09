#pragma once
// The running process as the operating system sees it.

#include <filesystem>

namespace gatehouse::platform {

// Full path of the running executable.
std::filesystem::path ExecutablePath();
// The folder of the running executable (the launcher folder).
std::filesystem::path ExecutableFolder();
long ProcessId();

}  // namespace gatehouse::platform
