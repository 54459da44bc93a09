#pragma once
// The Windows icon file (.ico) around one PNG picture, which Windows takes as an icon image since
// Vista: what the build compiles into every program and what the launcher gives its shortcut.

#include <string>
#include <string_view>

namespace gatehouse {

// The .ico file holding png as its one image. Throws TError when png is not one PNG datastream.
std::string IconFile(std::string_view png);

}  // namespace gatehouse
