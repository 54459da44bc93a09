#pragma once
// What the window hands to an update run: the server address, the game's start path, the switches,
// the controls the run drives and the window's status texts.
//
// The record owns its two texts; the controls, the text list, the UI thread and the dialogs belong
// to the front end and outlive every run.

#include <string>
#include <vector>

#include "engine/base/ports.h"

namespace gatehouse {

class TProgressFeed;

struct DownloadSettings {
  std::u16string update_url;  // base address of the update server; ends with "/"
  std::u16string run_custom;  // the game executable, relative to the launcher folder
  bool make_backup = false;
  bool full_check = false;
  // Why the previous launcher could not be replaced in this start (its update script said so);
  // when set, the run tells the player and does not try to replace the launcher again.
  std::u16string replace_failure;
  TLabelPort* status_label = nullptr;
  TLabelPort* download_label = nullptr;
  TLabelPort* speed_label = nullptr;
  TProgressBarPort* file_bar = nullptr;
  TProgressBarPort* total_bar = nullptr;
  TButtonPort* start_button = nullptr;
  TButtonPort* check_button = nullptr;
  const std::vector<std::u16string>* texts = nullptr;  // status texts of the current language
  bool skip_peer_check = false;
  bool skip_host_check = false;
  TUiThread* ui = nullptr;
  TDialogs* dialogs = nullptr;
  // Where the run publishes its frequent progress for the window to show once a frame; null: every
  // report waits until it has been applied (the terminal, the tests).
  TProgressFeed* progress_feed = nullptr;
};

}  // namespace gatehouse
