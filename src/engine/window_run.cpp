/*
 * Fills the settings record for an update run and shuts a run down from the UI thread. The record
 * points to the controls, texts, UI thread and dialogs rather than copying them, so they must
 * outlive the run that uses it.
 */
#include "engine/window_run.h"

#include <chrono>
#include <thread>

#include "core/settings_block.h"
#include "engine/settings.h"

namespace gatehouse {

DownloadSettings WindowRunSettings(const TWindowControls& controls, bool fullCheck, bool makeBackup,
                                   const std::vector<std::u16string>& texts, TUiThread& ui, TDialogs& dialogs,
                                   TButtonPort& noGame) {
  DownloadSettings settings;
  settings.update_url = AppSettings.update_url;
  settings.run_custom = AppSettings.run_custom;
  settings.make_backup = makeBackup;
  settings.full_check = fullCheck;
  settings.status_label = controls.status_label;
  settings.download_label = controls.download_label;
  settings.speed_label = controls.speed_label;
  settings.file_bar = controls.file_bar;
  settings.total_bar = controls.total_bar;
  settings.start_button = IsSafeGamePath(AppSettings.run_custom) ? controls.start_button : &noGame;
  settings.check_button = controls.check_button;
  settings.texts = &texts;
  settings.ui = &ui;
  settings.dialogs = &dialogs;
  return settings;
}

void StopWindowRun(std::unique_ptr<TThread>& run, const std::function<void()>& servePending) {
  if (!run) return;
  run->Terminate();
  // A run that was never started skips the wait. The run is freed only after the loop, when the
  // worker no longer uses it.
  while (run->Started() && !run->Finished()) {
    servePending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.reset();
}

}  // namespace gatehouse
