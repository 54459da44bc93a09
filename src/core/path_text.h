#pragma once
// Paths as UTF-8 text and back. path.string() would go through the ANSI code page on Windows,
// where paths are UTF-16, and lose characters; on POSIX systems both are the bytes themselves.

#include <filesystem>
#include <string>
#include <string_view>

namespace gatehouse {

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path PathOfText(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace gatehouse
