/*
 * Builds the process-wide AppSettings in layers: the decoded resource block first, then the
 * timestamp from data.dat, the player's own file and the mirror list. The order matters, because
 * the first step replaces the whole object and supplies run_custom, which decides where data.dat
 * lies. A missing or undecodable block stops the load with an exception, while a bad player file
 * only brings up a warning.
 */
#include "engine/base/settings.h"

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/mirrors.h"
#include "core/path_text.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/base/stored_state.h"
#include "platform/error.h"
#include "platform/payload_files.h"
#include "platform/process.h"

namespace gatehouse {

Settings AppSettings;

Settings::Settings(std::uint16_t resourceId, std::int64_t initialTimestamp, TDialogs& dialogs,
                   const TResourceLookup& lookup)
    : stored_timestamp(initialTimestamp) {
  const auto block =
      lookup ? lookup(resourceId) : LoadOwnResource(TResourceType::RawData, std::uint32_t{resourceId});
  // A missing resource and one that does not decode both end as empty fields and share the failure
  // path below.
  const auto fields = block ? DecodeSettingsBlock(*block) : std::nullopt;
  if (!fields) {
    dialogs.MessageBox(u"No settings. Please use ConfigSmith.exe", u"Error", TMsgIcon::Error);
    throw TError("No resource!");
  }
  reserved_text = fields->reserved_text;
  update_url = fields->update_url;
  shortcut_name = fields->shortcut_name;
  run_custom = fields->run_custom;
  skip_shortcut = FlagSet(fields->skip_shortcut);
  make_backup = FlagSet(fields->make_backup);
  trusted_keys = fields->trusted_keys;
  scope = fields->scope;
  game_name = fields->game_name;
}

std::string BadGamePathMessage(std::u16string_view run_custom) {
  return "Bad game path \"" + QuoteForMessage(Utf16ToUtf8(run_custom)) +
         "\": it must name a file below the launcher's folder, so the game cannot be started.";
}

void LoadSettings(TDialogs& dialogs, const std::filesystem::path& launcherFolder,
                  const TResourceLookup& lookup) {
  AppSettings = Settings(static_cast<std::uint16_t>(SettingsResourceId), 0, dialogs, lookup);
  const auto folder = launcherFolder.empty() ? platform::ExecutableFolder() : launcherFolder;
  // For run_custom bin\game.exe this reads bin/data.dat under the folder. If it throws, the player
  // settings and mirrors below stay at their defaults.
  AppSettings.stored_timestamp = ReadStoredTimestamp(DataDatPath(folder, AppSettings.run_custom));
  AppSettings.player = LoadPlayerSettings(folder / PlayerSettingsFileName, dialogs);
  // A lookup finds resources by number only and the mirrors are stored under a name, so with a
  // lookup the list stays empty.
  if (!lookup)
    if (const auto text = LoadOwnResource(TResourceType::RawData, MirrorsResourceName))
      for (const std::string& mirror : ParseMirrors(*text))
        AppSettings.mirrors.push_back(Utf8ToUtf16(mirror));
}

PlayerSettings LoadPlayerSettings(const std::filesystem::path& file, TDialogs& dialogs) {
  PlayerSettings settings;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return settings;
  // A settings file of a few lines; anything longer is not one.
  constexpr std::size_t SizeLimit = 65536;
  std::string text;
  platform::TReadFile in;
  int error = in.Open(file);
  if (error == 0) {
    char buffer[4096];
    // The size is tested after each read and before its append, so a file of exactly 65536 bytes
    // passes, one more byte is refused, and at most 69632 bytes are held.
    for (long got; (got = in.Read(buffer, sizeof buffer)) > 0 && text.size() <= SizeLimit;)
      text.append(buffer, static_cast<std::size_t>(got));
    error = in.Error();
  }
  if (error != 0 || text.size() > SizeLimit) {
    const std::string why = error != 0 ? platform::ErrorText(error) : "longer than 64 KiB";
    dialogs.MessageBox(Displayable(Utf8ToUtf16("\"" + PathText(file) + "\" cannot be read: " + why +
                                               "; the default settings stand.")),
                       u"Warning", TMsgIcon::Warning);
    return settings;
  }
  std::vector<std::string> problems;
  // Reached only with the complete text, so a file cut off by a read error is never applied in
  // part.
  ParsePlayerSettings(text, settings, problems);
  if (!problems.empty()) {
    std::string message = "Settings that were not applied (the defaults stand):";
    for (const std::string& problem : problems) message += "\n" + problem;
    dialogs.MessageBox(Displayable(Utf8ToUtf16(message)), u"Warning", TMsgIcon::Warning);
  }
  return settings;
}

}  // namespace gatehouse
