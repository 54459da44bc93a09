/*
 * Reads and writes the link table as "key = address" lines; FormatLinks writes the known keys
 * first, even when empty, and ParseLinks reads such text back into a map.
 */
#include "core/links.h"

#include <algorithm>

#include "core/text.h"

namespace gatehouse {
std::map<std::string, std::string> ParseLinks(std::string_view text) {
  std::map<std::string, std::string> links;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
    // The first "=" splits the line, so an address may itself hold one: "cp = x?a=1" gives
    // "x?a=1". A repeated key keeps its last address.
    links[std::string(Trimmed(line.substr(0, eq)))] = Trimmed(line.substr(eq + 1));
  }
  return links;
}

std::string FormatLinks(const std::map<std::string, std::string>& links) {
  std::string text;
  const auto line = [&](std::string_view key, const std::string& address) {
    text.append(key).append(" = ").append(address).append("\n");
  };
  for (std::string_view key : LinkKeys) {
    const auto it = links.find(std::string(key));
    line(key, it == links.end() ? std::string() : it->second);
  }
  for (const auto& [key, address] : links)
    if (std::find(LinkKeys.begin(), LinkKeys.end(), key) == LinkKeys.end()) line(key, address);
  return text;
}

}  // namespace gatehouse
