#include <windows.h>

#include <string>

#include "platform/spawn.h"
#include "platform/win32.h"

namespace gatehouse::platform {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is empty or
// holds a blank or a quote; backslashes are doubled only where a quote follows them.
void AppendQuoted(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

SpawnResult SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workdir) {
  std::wstring line;
  AppendQuoted(line, program.native());
  for (const auto& arg : args) AppendQuoted(line, win32::Wide(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles are inherited (the folder lock among them); a new process group keeps the
  // launcher's Ctrl+C away from the child.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        workdir.empty() ? nullptr : workdir.c_str(), &startup, &info))
    return {false, static_cast<int>(::GetLastError()), 0};
  const win32::THandle process(info.hProcess);
  const win32::THandle thread(info.hThread);
  return {true, 0, static_cast<long>(info.dwProcessId)};
}

}  // namespace gatehouse::platform
