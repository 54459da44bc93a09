#pragma once
// Paths that a case-insensitive file system takes for one: they would overwrite each other there.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gatehouse {

// The pairs of file paths (UTF-8, "/"-separated) equal under FoldCase, and of a file path equal so
// to a folder another path runs through ("a" and "A/b"): each pair once, in the
// order of `paths`.
std::vector<std::pair<std::string, std::string>> CaseClashes(const std::vector<std::string>& paths);

// A name (UTF-8) folded for comparing without case: Unicode full case folding through ICU. The
// Windows build asks the system instead, as its file systems do, and there no character becomes
// two ("ß" stays "ß").
std::u16string FoldCase(std::string_view utf8);

}  // namespace gatehouse
