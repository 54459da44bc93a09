#pragma once
// Error numbers as the functions of this layer return them: errno values on POSIX systems,
// GetLastError codes on Windows.

#include <string>

namespace gatehouse::platform {

// The system's own text for an error number this layer returned, in UTF-8.
std::string ErrorText(int error);

// Whether an error number this layer returned says that the disk (or the player's share of it) is
// full.
bool IsDiskFull(int error);

}  // namespace gatehouse::platform
