#pragma once
// Glob patterns over relative paths written with "/": "*" and "?" stay inside one folder, "**"
// crosses folders, and "**/" also matches no folder at all (so "**/x.dll" matches "x.dll").

#include <string_view>

namespace gatehouse {

bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace gatehouse
