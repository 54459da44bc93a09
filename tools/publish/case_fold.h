#pragma once
// Paths that a case-insensitive file system takes for one: they would overwrite each other there.

#include <string>
#include <utility>
#include <vector>

namespace gatehouse {

// The pairs of file paths (UTF-8, "/"-separated) equal under Unicode full case folding, and of a
// file path equal so to a folder another path runs through ("a" and "A/b"): each pair once, in the
// order of `paths`.
std::vector<std::pair<std::string, std::string>> CaseClashes(const std::vector<std::string>& paths);

}  // namespace gatehouse
