#pragma once
// The terminal front end: one update run in the launcher's folder, driven through the same ports as
// the window, printed on a terminal; optionally starts the game afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/download_settings.h"
#include "platform/folder_lock.h"

namespace gatehouse::headless {

class TTerminalView;

// Exit status of the terminal front end.
inline constexpr int ExitUpToDate = 0;  // status 6 or 7, or handed over to the new launcher
inline constexpr int ExitFailed = 1;    // the run failed, no configuration, the game did not start
inline constexpr int ExitUsage = 2;     // an unknown option
inline constexpr int ExitBusy =
    platform::TFolderLock::BusyExitStatus;  // another launcher is updating the folder

struct HeadlessOptions {
  bool fullCheck = false;      // --full-check: every digest checked, no backup handling
  bool start = false;          // --start: start the game after a successful run
  std::string replaceFailure;  // --replace-failed=REASON: given by the update script after a failed swap
  std::optional<std::int64_t> limitRate;  // --limit-rate RATE: bytes per second, over gatehouse.ini's
};

// Reads --headless, --full-check, --start, --limit-rate RATE (or --limit-rate=RATE) and
// --replace-failed=; throws std::invalid_argument naming anything else or a bad rate.
HeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& args);

// The status texts of the first language from the launcher's own text table (numbers 0 to 10),
// English defaults for any that are missing.
std::vector<std::u16string> LoadStatusTexts();

// A DownloadSettings that drives the terminal's controls, with ui as the UI thread and the view's
// boxes; the address, game path and switches are left for the caller.
DownloadSettings TerminalSettings(TTerminalView& view, TUiThread& ui,
                                  const std::vector<std::u16string>& texts);

// The whole terminal front end; returns the process exit status.
int RunHeadless(int argc, char** argv);

}  // namespace gatehouse::headless
