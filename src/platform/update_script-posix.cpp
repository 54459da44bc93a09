/*
 * Builds the /bin/sh script with the relaunch options written into its text, so starting it takes
 * only its path.
 */
#include "platform/update_script.h"

namespace gatehouse::platform {

std::string_view UpdateScriptName() {
  return "update.sh";
}

bool IsUpdateScriptName(std::string_view path) {
  // Case counts here: "Update.sh" does not match.
  return path == UpdateScriptName();
}

std::string BuildUpdateScript(const ReplaceScriptInput& input, const std::filesystem::path& folder,
                              const std::vector<std::string>& relaunchArgs) {
  // Each option is quoted before joining, so the blanks between them stay separators; no options
  // give an empty string.
  std::string joined;
  for (const std::string& word : relaunchArgs) {
    if (!joined.empty()) joined += ' ';
    joined += ShellQuote(word);
  }
  return BuildUpdateSh(input, folder.string(), joined);
}

// update.sh holds everything it needs.
SpawnResult StartUpdateScript(const std::filesystem::path& folder, const ReplaceScriptInput&) {
  return SpawnDetached("/bin/sh", {(folder / UpdateScriptName()).string()}, folder);
}

}  // namespace gatehouse::platform
