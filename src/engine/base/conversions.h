#pragma once
// The update engine's UTF-8 <-> UTF-16 conversions for paths, with their length limits and the
// "Too long" warning shown through the dialogs port.

#include <string>
#include <string_view>

#include "engine/base/ports.h"

namespace gatehouse {

inline constexpr std::size_t FromUtf8Limit = 8191;  // UTF-16 units
inline constexpr std::size_t ToUtf8Limit = 4095;    // bytes

// dialogs may be null (no warning shown), e.g. in tools.
std::u16string FromUtf8(std::string_view utf8, TDialogs* dialogs);
std::string ToUtf8(std::u16string_view utf16, TDialogs* dialogs);

}  // namespace gatehouse
