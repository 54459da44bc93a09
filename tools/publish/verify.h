#pragma once
// Checks a published tree against its files.xml, as a launcher would find it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace gatehouse {

struct VerifySummary {
  std::size_t payloads = 0;           // entries of files.xml checked
  std::vector<std::string> problems;  // one per bad or missing payload: its name and what is wrong
};

// Each payload that files.xml in `tree` names must be one whole bzip2 stream of `size` bytes whose
// content matches `hash`, and `length` and `sha256` where the entry has them. Throws TError when files.xml
// cannot be read.
VerifySummary VerifyTree(const std::filesystem::path& tree);

}  // namespace gatehouse
