#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace gatehouse::platform {

namespace {

struct TLocalFree {
  void operator()(wchar_t** list) const { ::LocalFree(list); }
};

}  // namespace

TArguments::TArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, TLocalFree> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (wide && count == argc) {
    for (int i = 0; i < count; ++i) FText.push_back(win32::Utf8(std::wstring_view(wide.get()[i])));
  } else {
    FText.assign(argv, argv + argc);  // the system's own split is the one main got
  }
  for (auto& text : FText) FValues.push_back(text.data());
  FValues.push_back(nullptr);
}

std::filesystem::path ExecutablePath() {
  // GetModuleFileNameW cuts a path that does not fit and says so only through the length.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      throw TError("cannot find the running executable: " + ErrorText(static_cast<int>(::GetLastError())));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::filesystem::path ExecutableFolder() {
  return ExecutablePath().parent_path();
}

long ProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

void IgnoreBrokenPipes() {
  // Windows has no SIGPIPE: a write to a closed pipe already fails with ERROR_NO_DATA.
}

}  // namespace gatehouse::platform
