#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace gatehouse::platform {

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
  winsize ws{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

void UseParentConsole() {}

// A POSIX terminal takes the bytes as the locale says; UTF-8 is the norm and nothing is switched.
TUtf8Console::TUtf8Console() = default;
TUtf8Console::~TUtf8Console() = default;

}  // namespace gatehouse::platform
