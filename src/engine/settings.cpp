/*
 * Fills the global AppSettings in two steps: the settings block is decoded first, then the stored
 * timestamp is read from a file whose location depends on the decoded run_custom.
 */
#include "engine/settings.h"

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/text.h"
#include "engine/resources.h"
#include "engine/stored_state.h"
#include "platform/process.h"

namespace gatehouse {

Settings AppSettings;

Settings::Settings(std::uint16_t resourceId, std::int64_t initialTimestamp, TDialogs& dialogs,
                   const TResourceLookup& lookup)
    : stored_timestamp(initialTimestamp) {
  // A given lookup replaces the launcher's own resource; when it finds nothing, there is no second
  // try.
  const auto block =
      lookup ? lookup(resourceId) : LoadOwnResource(TResourceType::RawData, std::uint32_t{resourceId});
  const auto fields = block ? DecodeSettingsBlock(*block) : std::nullopt;
  // A missing block and one that does not decode end alike. The exception leaves before
  // LoadSettings assigns, so AppSettings keeps its earlier values.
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
}

std::string BadGamePathMessage(std::u16string_view run_custom) {
  return "Bad game path \"" + QuoteForMessage(Utf16ToUtf8(run_custom)) +
         "\": it must name a file below the launcher's folder, so the game cannot be started.";
}

void LoadSettings(TDialogs& dialogs, const std::filesystem::path& launcherFolder,
                  const TResourceLookup& lookup) {
  // The timestamp is 0 only until the line below that reads it.
  AppSettings = Settings(static_cast<std::uint16_t>(SettingsResourceId), 0, dialogs, lookup);
  // An empty launcherFolder stands for the folder of the running executable.
  const auto folder = launcherFolder.empty() ? platform::ExecutableFolder() : launcherFolder;
  AppSettings.stored_timestamp = ReadStoredTimestamp(DataDatPath(folder, AppSettings.run_custom));
}

}  // namespace gatehouse
