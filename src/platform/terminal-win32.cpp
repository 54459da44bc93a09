#include <io.h>
#include <windows.h>

#include "platform/terminal.h"

namespace gatehouse::platform {
namespace {

// The console behind stream, or null when stream goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Whether the standard handle leads somewhere: a windowed program started without redirection has
// none.
bool Leads(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void UseParentConsole() {
  const bool out = Leads(STD_OUTPUT_HANDLE);
  const bool err = Leads(STD_ERROR_HANDLE);
  if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

bool IsTerminal(std::FILE* stream) {
  return ConsoleOf(stream) != nullptr;
}

int TerminalColumns(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

TUtf8Console::TUtf8Console() {
  if (!IsTerminal(stdout) && !IsTerminal(stderr)) return;
  const UINT previous = ::GetConsoleOutputCP();
  if (previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) FPrevious = previous;
}

TUtf8Console::~TUtf8Console() {
  if (FPrevious == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::SetConsoleOutputCP(FPrevious);
}

}  // namespace gatehouse::platform
