#include <windows.h>

#include <string>

#include "core/manifest_format.h"
#include "platform/update_script.h"
#include "platform/win32.h"

namespace gatehouse::platform {

std::string_view UpdateScriptName() {
  return "update.bat";
}

bool IsUpdateScriptName(std::string_view path) {
  // "UPDATE.BAT" and "update.bat. " open the same file as "update.bat".
  const std::size_t end = path.find_last_not_of(". ");
  const std::string_view stem = path.substr(0, end == std::string_view::npos ? 0 : end + 1);
  return FoldToLowerAscii(stem) == UpdateScriptName();
}

// The command processor's script takes no options: the new launcher reads its own.
std::string BuildUpdateScript(const ReplaceScriptInput& input, const std::filesystem::path&,
                              const std::vector<std::string>&) {
  return BuildUpdateBat(input);
}

SpawnResult StartUpdateScript(const std::filesystem::path& folder, const ReplaceScriptInput& input) {
  // The command processor from the system folder, never one found beside the launcher.
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {false, static_cast<int>(::GetLastError()), 0};
  const std::wstring program = std::wstring(system, length) + L"\\cmd.exe";
  // The names as arguments: the script reads them whole, whatever the console's code page.
  std::wstring line = L"\"" + program + L"\" /c " + win32::Wide(UpdateScriptName()) + L" \"" +
                      win32::Wide(input.launcherName) + L"\" \"" + win32::Wide(input.path) + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles are inherited (the folder lock among them); no console window shows, and the
  // launcher's Ctrl+C does not reach the script.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        folder.c_str(), &startup, &info))
    return {false, static_cast<int>(::GetLastError()), 0};
  const win32::THandle process(info.hProcess);
  const win32::THandle thread(info.hThread);
  return {true, 0, static_cast<long>(info.dwProcessId)};
}

}  // namespace gatehouse::platform
