#pragma once
// The launcher's configuration, decoded from the block configsmith wrote into its own executable,
// and the one process-wide copy of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/player_settings.h"
#include "core/settings_block.h"
#include "engine/base/ports.h"

namespace gatehouse {

// Finds a raw-data resource by id; the launcher's own bundle unless a test hands another.
using TResourceLookup = std::function<std::optional<std::string>(std::uint32_t id)>;

struct Settings {
  std::u16string reserved_text;  // kept, unused
  std::u16string update_url;     // must end with "/" (checked by the update run)
  std::u16string shortcut_name;  // empty: no desktop shortcut
  std::u16string run_custom;     // game executable relative to the launcher's folder, backslashes
  bool skip_shortcut = false;
  bool make_backup = false;
  // Ed25519 keys the update list must be signed with; empty in copies configured without any.
  std::vector<TrustedKey> trusted_keys;
  // The game and channel a signed list must name; empty in copies configured without one.
  std::u16string scope;
  // The game's name for the window's title and the shortcut; empty: the defaults (KORVANTEL).
  std::u16string game_name;
  // The 8 bytes of data.dat, least significant first; IsNewer reads them as an IEEE double.
  std::int64_t stored_timestamp = 0;
  // The player's gatehouse.ini beside the launcher (not part of the block); a front end may
  // override it from its own options.
  PlayerSettings player;
  // Further addresses of the update server (the MIRRORS resource), tried in turn after update_url.
  std::vector<std::u16string> mirrors;

  Settings() = default;
  // Decodes the raw-data resource `resourceId`. When it is missing or ends inside a field, shows
  // "No settings. Please use ConfigSmith.exe" (caption "Error", error icon) and, once that box is
  // closed, throws TError "No resource!". Called on the UI thread.
  Settings(std::uint16_t resourceId, std::int64_t initialTimestamp, TDialogs& dialogs,
           const TResourceLookup& lookup = {});
};

// The configuration of this process: empty texts, false flags and timestamp 0 until LoadSettings.
// Filled once at start-up on the UI thread; its texts and flags are read-only afterwards. The update
// run alone rewrites stored_timestamp (one run at a time).
extern Settings AppSettings;

// The message shown for a run_custom that IsSafeGamePath refuses: such a game is never started,
// and data.dat stays beside the launcher.
std::string BadGamePathMessage(std::u16string_view run_custom);

// Fills AppSettings from the configuration resource, then reads data.dat (beside the launcher, in the
// folder part of run_custom) into its stored_timestamp. Throws TError as the constructor does, and
// when data.dat exists but cannot be read (AppSettings is filled by then, the timestamp stays 0).
// launcherFolder and lookup default to the running executable's.
void LoadSettings(TDialogs& dialogs, const std::filesystem::path& launcherFolder = {},
                  const TResourceLookup& lookup = {});

// The player's settings from a gatehouse.ini file; the defaults when there is none. A file that
// cannot be read, and each line that is not understood, are shown in one "Warning" box; the
// settings that were understood apply all the same.
PlayerSettings LoadPlayerSettings(const std::filesystem::path& file, TDialogs& dialogs);

}  // namespace gatehouse
