#pragma once
// How a launcher window drives its update runs, alike in every front end: the record a run gets
// from the configuration and the window's controls, and stopping a run while the UI thread keeps
// serving it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/download_settings.h"
#include "engine/ports.h"
#include "engine/thread.h"

namespace gatehouse {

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
