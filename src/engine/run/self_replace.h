#pragma once
// Self-replacement: when the manifest's launcher entry carries another digest than the running
// launcher, the new version is fetched beside it and the update script (update.sh, or update.bat on
// Windows), started detached, swaps the files after this process has gone and starts the new
// launcher.
//
// Threads: both run on the update run's worker thread.

#include <filesystem>

#include "core/manifest_format.h"
#include "engine/base/ports.h"

namespace gatehouse {

class TApplicationPort;
class TRunState;

// The launcher file's MD5 as 32 lower-case digits differs from the entry's hash (folded to lower
// case), or with checkSha256 its SHA-256 differs from the entry's sha256 (or the entry has none).
// A launcher file that cannot be read has shown FileMD5's box and counts as 16 zero bytes.
bool LauncherDiffers(const std::filesystem::path& launcherPath, const LauncherEntry& entry, TDialogs* dialogs,
                     bool checkSha256 = false);

enum class TReplaceResult {
  HandedOver,  // the update script started (or tried) and the application asked to end; no end state
  Failed,      // reported to the user with status 3; the run goes on to its end state
};

// Fetches the new launcher (the entry's path, + ".new" when it is the running launcher's own name),
// checks its digests (SHA-256 too when the run checks signatures), writes the update script into the launcher
// folder, starts it and asks application to end. An entry path that is not a bare, safe file name, or
// that names the script, replaces nothing. Throws TError when the script cannot be written.
TReplaceResult ReplaceLauncher(TRunState& run, TApplicationPort& application, const LauncherEntry& entry);

}  // namespace gatehouse
