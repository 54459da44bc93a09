#pragma once
// The names of TPartFile's temporaries, alike on every system: "." + the target's name +
// ".PID.COUNT.RANDOM.part". The process id tells whose a temporary is.

#include <cstddef>
#include <string>
#include <string_view>

namespace gatehouse::platform {

// A fresh temporary name for a target named targetName (UTF-8), unique per process and call. A long
// name is cut (at a character boundary) so that the temporary's stays within maxBytes: the target
// itself may be that long, and the name part only tells a person whose temporary it is.
std::string TemporaryName(std::string_view targetName, long pid, std::size_t maxBytes);

// The process id in a temporary's name, or 0 when the name is not one of ours.
long TemporaryOwner(std::string_view name);

}  // namespace gatehouse::platform
