#pragma once
// Checks a published tree against its files.xml, as a launcher would find it: the list read by the
// launcher's own reader, its signature and scope checked as a launcher that trusts keys checks them,
// and every payload the launcher would act on unpacked and compared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/trusted_keys.h"

namespace gatehouse {

struct VerifyOptions {
  std::vector<TrustedKey> keys;  // when given: files.xml.sig must verify with one of them
  std::string scope;             // when given: the list must name it
};

struct VerifySummary {
  std::size_t payloads = 0;           // entries of files.xml checked
  std::size_t chunked = 0;            // of those, the ones rebuilt from the chunk store
  std::int64_t timestamp = 0;         // the list's, as launchers read it
  std::optional<std::string> scope;   // the list's, when it names one
  std::optional<std::string> self;    // the launcher entry's path, when there is one
  std::vector<std::string> problems;  // one per refusal of the list or bad or missing payload
};

// The list is read as launchers read it; a list they would refuse whole (it does not parse, an
// unsafe path, a bad hash, a bad signature, another scope) is one problem and no payload is checked.
// Each payload it names must be one whole bzip2 stream of `size` bytes whose content matches `hash`,
// and `length` and `sha256` where the entry has them. Throws TError when files.xml cannot be read.
VerifySummary VerifyTree(const std::filesystem::path& tree, const VerifyOptions& options = {});

}  // namespace gatehouse
