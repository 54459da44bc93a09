#pragma once
// Further addresses of the update server, tried after update_url: the raw-data resource
// "MIRRORS", one address a line, each ending with "/". Every address serves the same tree; the
// manifest's digests decide what is accepted.

#include <string>
#include <string_view>
#include <vector>

namespace gatehouse {

inline constexpr const char* MirrorsResourceName = "MIRRORS";

// The addresses of a MIRRORS text, blank lines and "#" lines passed over.
std::vector<std::string> ParseMirrors(std::string_view text);
std::string FormatMirrors(const std::vector<std::string>& mirrors);

// Why an address cannot serve as a mirror (empty when it can): it must be http:// or https://,
// end with "/" and hold no blank or control character.
std::string MirrorProblem(std::string_view address);

}  // namespace gatehouse
