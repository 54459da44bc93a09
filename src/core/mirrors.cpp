/*
 * Splits a mirror list into addresses, joins addresses into a list, and judges a single address;
 * ParseMirrors does not call MirrorProblem, so an unfit line comes through as it stands.
 */
#include "core/mirrors.h"

#include <algorithm>

#include "core/text.h"

namespace gatehouse {

std::vector<std::string> ParseMirrors(std::string_view text) {
  std::vector<std::string> mirrors;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.front() != '#') mirrors.emplace_back(line);
  }
  return mirrors;
}

std::string FormatMirrors(const std::vector<std::string>& mirrors) {
  std::string text;
  for (const std::string& mirror : mirrors) text += mirror + "\n";
  return text;
}

std::string MirrorProblem(std::string_view address) {
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    return "a mirror must be an http:// or https:// address";
  if (!address.ends_with("/")) return "a mirror must end with \"/\"";
  // The parameter is unsigned so that bytes from 0x80 up do not compare as negative and count as
  // control characters.
  if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return "a mirror holds a blank or a control character";
  return {};
}

}  // namespace gatehouse
