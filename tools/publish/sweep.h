#pragma once
// What killed publishes leave in a server folder: publish writes every file under a hidden
// temporary name beside it and renames it into place, so one killed on the way (kill -9, a crash,
// a power cut) leaves temporaries that nothing else would ever remove. The next publish, holding
// the folder's lock so that no other is writing there, sweeps them: only names of the exact forms
// publish itself makes, never anything else in the folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace gatehouse {

struct SweepCounts {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// Whether `name` is a temporary publish makes in `folder` (relative to the server folder, with
// "/", empty for the server folder itself): "." + its target's name + ".tmp-" + digits, for the
// targets publish writes there (payloads anywhere; files.xml, its signature, the state and
// download.php on top; the chunk store's objects and records in their folders).
bool IsPublishTemporary(std::string_view folder, std::string_view name);

// Removes every publish temporary below output. Needs the folder's lock (publish_lock.h).
SweepCounts SweepTemporaries(const std::filesystem::path& output);

}  // namespace gatehouse
