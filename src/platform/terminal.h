#pragma once
// The terminal a standard stream may be attached to.

#include <cstdio>

namespace gatehouse::platform {

// Whether stream writes to a terminal (a console on Windows) rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

// The width of the terminal stream writes to, in columns; 0 when it is not a terminal or the
// system does not say.
int TerminalColumns(std::FILE* stream);

}  // namespace gatehouse::platform
