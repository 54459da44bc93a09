#pragma once
// The desktop shortcut in the user's desktop folder: a freedesktop desktop entry (".desktop" file),
// or on Windows a shell link (".lnk" file).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace gatehouse::platform {

// The shortcut cannot hold a path it needs (Windows' shell links keep MAX_PATH characters): the
// message says so; nothing is written, and the launcher goes on without a shortcut.
class TShortcutPathError : public TError {
 public:
  using TError::TError;
};

// The user's desktop folder as xdg-user-dir DESKTOP finds it: XDG_DESKTOP_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Desktop; on Windows the shell's
// Desktop known folder. Empty when there is no home folder or the folder does not exist (it is
// never created).
std::filesystem::path DesktopFolder();

// Writes "<desktop>/<name>.desktop" launching `target` in `folder`, with `description` as its
// comment, and the PNG `icon` as "<data home>/icons/<name>.png" ($XDG_DATA_HOME, default
// ~/.local/share). The entry is marked executable and replaces one of the same name. Nothing
// happens when the name is empty or the desktop folder is missing. Throws TError "Bad shortcut
// name: ..." when IsSafeShortcutName refuses the name (nothing is written). Throws TError "Assertion
// failure" when the icon cannot be written (the entry is then not written either), and TError
// when the entry itself cannot be written.
// On Windows it writes "<desktop>\<name>.lnk" with the description, the target and the working
// folder; its icon is `icon` written as "<target without extension>.ico" beside the target, or the
// target's first icon when there is none or it cannot be written. "Assertion failure" when the link
// refuses the icon location; TShortcutPathError when the target or folder is too long for a link.
void CreateDesktopIcon(const std::filesystem::path& target, std::u16string_view name,
                       const std::filesystem::path& folder, std::u16string_view description,
                       std::string_view icon);

// The entry's text (not on Windows). Exec quotes the target as the desktop-entry format requires.
std::string DesktopEntryText(const std::filesystem::path& target, std::u16string_view name,
                             const std::filesystem::path& folder, std::u16string_view description,
                             const std::filesystem::path& iconPath);

}  // namespace gatehouse::platform
