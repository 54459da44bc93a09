#pragma once
// The terminal a standard stream may be attached to.

#include <cstdio>

namespace gatehouse::platform {

// Whether stream writes to a terminal (a console on Windows) rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

// The width of the terminal stream writes to, in columns; 0 when it is not a terminal or the
// system does not say.
int TerminalColumns(std::FILE* stream);

// A windowed program (the launcher on Windows, so that a double click opens no console) started
// from a console writes its terminal output there: standard output and error that lead nowhere are
// pointed at the parent's console, while a redirection to a file or a pipe stays. Nothing to do on
// a POSIX system.
void UseParentConsole();

// While it lives, a console that standard output or standard error writes to reads what the
// program writes as UTF-8, the encoding of all its text; the console's own code page comes back at
// the end, so the shell it belongs to is left as it was. Nothing to do on a POSIX terminal.
class TUtf8Console {
 public:
  TUtf8Console();
  ~TUtf8Console();
  TUtf8Console(const TUtf8Console&) = delete;
  TUtf8Console& operator=(const TUtf8Console&) = delete;

 private:
  unsigned FPrevious = 0;  // the code page to give back; 0: none was changed
};

}  // namespace gatehouse::platform
