#pragma once
// The running process as the operating system sees it.

#include <filesystem>

namespace gatehouse::platform {

// Full path of the running executable.
std::filesystem::path ExecutablePath();
// The folder of the running executable (the launcher folder).
std::filesystem::path ExecutableFolder();
long ProcessId();
// Writing to a closed pipe (standard output piped into a program that has ended) fails with an
// error instead of ending the process: the update goes on whoever stopped listening. Processes
// this one starts get the default behaviour back.
void IgnoreBrokenPipes();

}  // namespace gatehouse::platform
