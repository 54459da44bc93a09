#pragma once
// What every launcher window does alike, whatever draws it: reading its layout and configuration
// from the bundle, the desktop shortcut, creating its update runs with the record they get from the
// configuration and the window's controls, stopping a run while the UI thread keeps serving it, and
// keeping a handler's error from unwinding through the window system.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "core/form_layout.h"
#include "engine/base/app_port.h"
#include "engine/base/download_settings.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"

namespace gatehouse {

// Creates an update run, suspended: the window starts it. The timestamp and the taskbar holder
// belong to the caller and outlive the run.
using TRunFactory = std::function<std::unique_ptr<TThread>(
    const DownloadSettings& settings, std::int64_t* storedTimestamp, const TTaskbarHolder* taskbar)>;

// Runs of the launcher installed in launcherFolder. replaceFailure: why the previous launcher could
// not be replaced in this start (empty when it was not tried); every run of the window hears it.
TRunFactory UpdateRunFactory(TApplicationPort& application, std::filesystem::path launcherFolder,
                             std::u16string replaceFailure = {});

// The reason the update script gave when it started this launcher again after a failed swap.
std::u16string ReplaceFailure(int argc, char** argv);

// "Play " and the game's name (game_name; KORVANTEL when it has none): the shortcut's description.
std::u16string ShortcutDescription(const std::u16string& gameName);

// The window's title: the configured game_name, else the layout's caption, else fallback.
std::u16string WindowTitle(const std::vector<TResource>& resources, const FormLayout& layout,
                           std::u16string fallback);

// The window layout the bundle carries. Throws TError when there is none or it does not parse.
FormLayout BundleLayout(const std::vector<TResource>& resources);

// The background window's first steps: the configuration from the bundle (LoadSettings), a warning
// through showError about a game that may not be started (the run still goes, Play stays off), and
// the desktop shortcut unless the configuration skips it. A shortcut that cannot be written is
// reported through showError and the rest goes on.
void PrepareLauncherWindow(TDialogs& dialogs, const std::filesystem::path& launcherPath,
                           const std::vector<TResource>& resources,
                           const std::function<void(const std::string&)>& showError);

// Runs a handler of a window; an error it throws goes to showError and ends there.
void RunGuarded(const std::function<void()>& handler,
                const std::function<void(const std::string&)>& showError);

// The controls of the window that a run drives.
struct TWindowControls {
  TLabelPort* status_label = nullptr;
  TLabelPort* download_label = nullptr;
  TLabelPort* speed_label = nullptr;
  TProgressBarPort* file_bar = nullptr;
  TProgressBarPort* total_bar = nullptr;
  TButtonPort* start_button = nullptr;
  TButtonPort* check_button = nullptr;
};

// The record for a run of the window: address and game from AppSettings, the switches given, the
// window's controls, texts, UI thread and dialogs. A game that may not be started (IsSafeGamePath)
// gets noGame as its start button, so the run never switches Play on for it.
DownloadSettings WindowRunSettings(const TWindowControls& controls, bool fullCheck, bool makeBackup,
                                   const std::vector<std::u16string>& texts, TUiThread& ui, TDialogs& dialogs,
                                   TButtonPort& noGame);

// Asks the run to stop and waits until it has ended, calling servePending meanwhile: a worker may
// be blocked handing something to the UI thread, which is the caller's. Then frees it.
void StopWindowRun(std::unique_ptr<TThread>& run, const std::function<void()>& servePending);

}  // namespace gatehouse
