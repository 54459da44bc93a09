#pragma once
// Lossless UTF-8 <-> UTF-16 conversions. Malformed input becomes U+FFFD, never an error.
// The length-limited conversions with their warnings live with the manifest reader.

#include <string>
#include <string_view>

namespace gatehouse {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Whether utf8 is well-formed UTF-8 (what Utf8ToUtf16 converts without a replacement).
bool IsValidUtf8(std::string_view utf8);

// Text from outside (a manifest, a server's answer, a file name) as a front end shows it: control
// characters other than tab and line feed (C0, DEL, C1) written as "\xNN", so that shown text can
// neither steer a terminal nor hide what it says. Every message and status line goes through it.
std::u16string Displayable(std::u16string_view text);

// text without the blanks (spaces, tabs, CR, LF) at either end.
std::string_view Trimmed(std::string_view text);

// Convenience for ASCII literals and messages.
inline std::u16string U16(std::string_view utf8) {
  return Utf8ToUtf16(utf8);
}

}  // namespace gatehouse
