#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "platform/desktop_entry.h"

namespace gatehouse::platform {

namespace fs = std::filesystem;

namespace {

fs::path EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
fs::path DesktopFromUserDirs(const fs::path& home) {
  fs::path config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    if (value == "$HOME") return home;
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (!value.empty() && value.front() == '/') return value;
    return {};
  }
  return {};
}

// The escapes of the format's string values: a backslash and the control characters that would
// otherwise end the line.
std::string EscapeString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument: in double quotes with ", `, $ and \ escaped, % doubled (it starts field
// codes); the string escapes then apply on top, which is why a backslash ends up as four.
std::string QuoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return EscapeString(quoted);
}

void WriteWhole(const fs::path& path, std::string_view bytes, fs::perms perms) {
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw TError("Cannot write " + path.string());
    }
  }
  std::error_code ec;
  fs::permissions(temp, perms, ec);
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw TError("Cannot write " + path.string());
  }
}

}  // namespace

fs::path DesktopFolder() {
  const fs::path home = EnvPath("HOME");
  if (home.empty()) return {};
  fs::path desktop = DesktopFromUserDirs(home);
  if (desktop.empty()) desktop = home / "Desktop";
  std::error_code ec;
  return fs::is_directory(desktop, ec) ? desktop : fs::path();
}

std::string DesktopEntryText(const fs::path& target, std::u16string_view name, const fs::path& folder,
                             std::u16string_view description, const fs::path& iconPath) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + EscapeString(Utf16ToUtf8(name)) + "\n";
  text += "Comment=" + EscapeString(Utf16ToUtf8(description)) + "\n";
  text += "Exec=" + QuoteExecArgument(target.string()) + "\n";
  text += "Path=" + EscapeString(folder.string()) + "\n";
  text += "Icon=" + EscapeString(iconPath.string()) + "\n";
  text += "Terminal=false\n";
  return text;
}

void CreateDesktopIcon(const fs::path& target, std::u16string_view name, const fs::path& folder,
                       std::u16string_view description, std::string_view icon) {
  if (name.empty()) return;
  // A name is one file name: a separator would put the entry somewhere else, and a zero would cut
  // the name short.
  if (!IsSafeShortcutName(name)) throw TError("Bad shortcut name: " + QuoteForMessage(Utf16ToUtf8(name)));
  const std::string fileName = Utf16ToUtf8(name);
  const fs::path desktop = DesktopFolder();
  if (desktop.empty()) return;

  fs::path dataHome = EnvPath("XDG_DATA_HOME");
  if (dataHome.empty()) dataHome = EnvPath("HOME") / ".local" / "share";
  const fs::path iconPath = dataHome / "icons" / (fileName + ".png");
  try {
    if (icon.empty()) throw TError("no icon");
    fs::create_directories(iconPath.parent_path());
    WriteWhole(
        iconPath, icon,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  } catch (const std::exception&) {
    throw TError("Assertion failure");
  }
  // Desktops run only entries marked executable (and, on some, trusted by the user).
  WriteWhole(desktop / (fileName + ".desktop"), DesktopEntryText(target, name, folder, description, iconPath),
             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                 fs::perms::others_exec);
}

}  // namespace gatehouse::platform
