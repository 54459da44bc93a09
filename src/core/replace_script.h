#pragma once
// The scripts that finish a self-replacement after the launcher has gone: update.bat (byte for
// byte as the Windows command processor expects it) and its POSIX twin update.sh, which this
// platform runs.

#include <string>
#include <string_view>

namespace gatehouse {

struct ReplaceScriptInput {
  long pid = 0;              // the running launcher's process id
  std::string launcherName;  // UTF-8 file name of the running launcher, no folder
  std::string path;          // UTF-8 bytes of the manifest's launcher entry path
  bool renameNew = false;    // the verified new copy is path + ".new" (path is the launcher's own name)
};

// ASCII lines ended by CR LF. The script takes the launcher name as its first argument and the
// entry's path as its second, each quoted; it asks the launcher to close, then puts the new
// copy in its place (or removes the old launcher of another name) once the old file is let go,
// trying for half a minute, and starts the new launcher. When the new copy is missing or the step
// keeps failing, it starts the old launcher again with ReplaceFailedOption and the reason.
std::string BuildUpdateBat(const ReplaceScriptInput& in);

// The old launcher started again by update.sh when the replacement failed gets this option with
// the reason appended (the failing command's message).
inline constexpr std::string_view ReplaceFailedOption = "--replace-failed=";

// The POSIX twin. folder is the launcher folder (UTF-8); extraArgs are passed to the new launcher
// (already shell-quoted by the caller through ShellQuote). The old launcher is removed or replaced
// only once the new copy is in place; when that fails, or the new copy is missing, the old launcher
// is started again with extraArgs and ReplaceFailedOption.
std::string BuildUpdateSh(const ReplaceScriptInput& in, std::string_view folder,
                          std::string_view extraArgs = {});

// Single-quotes a word for the POSIX shell.
std::string ShellQuote(std::string_view word);

// A launcher entry path must be a bare file name of safe characters before it goes into a script:
// no separators, quotes, %, !, ^, &, |, <, >, control characters, and not empty, "." or "..".
bool IsSafeScriptName(std::string_view name);

}  // namespace gatehouse
