#pragma once
// One manifest entry and the constants that decide how entries travel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gatehouse {

// A payload larger than this is fetched by a request of its own.
inline constexpr std::int64_t SingleFetchLimit = 9'437'184;  // 0x900000
// A batch is sent as soon as the running sum of its payload sizes exceeds this.
inline constexpr std::int64_t BatchLimit = 18'874'368;  // 0x1200000
// download.php accepts no more names in one batch, nor a longer list once decompressed; a batch
// that would pass either bound is sent before it does.
inline constexpr std::size_t BatchNameLimit = 65'536;
inline constexpr std::size_t BatchListLimit = 1'048'576;

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Where a chunked file's index lies in the chunk store: the SHA-256 of the index's bytes, which
// names it, and their count.
struct ChunkIndexRef {
  Sha256Digest digest{};
  std::int64_t size = 0;
};

struct File {
  bool critical = false;
  bool once = false;
  std::u16string path;  // relative to the installation folder, backslash-separated
  Md5Digest hash{};
  std::int64_t size = 0;                  // payload bytes on the server; -1 marks "needs nothing"
  std::int64_t length = -1;               // the file's own bytes when the manifest states them; -1 otherwise
  std::optional<Sha256Digest> sha256{};   // when the manifest states a well-formed one
  std::optional<ChunkIndexRef> chunks{};  // when the file may also be built from the chunk store

  bool IsSentinel() const { return size == -1 && path.empty(); }
};

// Ends every non-empty fetch list.
inline File Sentinel() {
  File f;
  f.size = -1;
  return f;
}

using FileList = std::vector<File>;

}  // namespace gatehouse
