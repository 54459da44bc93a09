#pragma once
// The addresses the window's link buttons open: the raw-data resource "LINKS", one
// "key = address" a line; "#" starts a comment line. An empty address leaves its button idle.

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace gatehouse {

inline constexpr const char* LinksResourceName = "LINKS";
// The keys the window's buttons ask for, in the order they are written.
inline constexpr std::array<std::string_view, 5> LinkKeys = {"website", "discord", "facebook", "forum", "cp"};

std::map<std::string, std::string> ParseLinks(std::string_view text);
// Every key of LinkKeys (empty where links has none), then any other key of links.
std::string FormatLinks(const std::map<std::string, std::string>& links);

}  // namespace gatehouse
