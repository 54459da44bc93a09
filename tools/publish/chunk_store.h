#pragma once
// The chunk store beside the payloads: large files cut into content-defined chunks, each chunk
// compressed with zstd and written once under the digest of its bytes, and an index per file under
// the digest of the index's own bytes (engine/codecs/chunk_index.h has the layout). A chunk zstd
// stores as one raw block also gets a block map under its own name (engine/codecs/chunk_map.h).
// Every name is a digest of what it holds, or of the chunk a map describes, so an object already
// present whole (store_check.h) is never made again; a damaged one is written anew under its name,
// by rename: nothing in the store is ever rewritten in place.
//
// Publish also records, for each list it publishes, which indexes that list names (in
// chunks/.lists/<timestamp>), so that a prune can tell what the last few lists still need.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "engine/codecs/chunk_index.h"
#include "store_check.h"

namespace gatehouse {

// Files from this size up are chunked unless told otherwise.
inline constexpr std::int64_t DefaultChunkMinFile = 4 << 20;

// Cuts the file with the default rule. Throws TError when it cannot be read, or when its content
// is no longer the one whose SHA-256 is `expected` (it changed while being published).
std::vector<CutChunk> CutFile(const std::filesystem::path& source, const Sha256Digest& expected,
                              const std::function<void(std::int64_t)>& progress = {});

// The index `ref` names when the store holds it whole (its digest checked), for a file of `length`
// bytes, and every chunk it lists whole (as `check` tells) at its stated compressed size, with its
// block map where it needs one; nothing otherwise.
std::optional<ChunkIndex> ReadIntactIndex(const std::filesystem::path& output, const ChunkIndexRef& ref,
                                          std::int64_t length, TStoreCheck& check);

// The bytes of all of an index's chunks in the store.
std::int64_t StoredBytes(const ChunkIndex& index);

// A cut file whose chunks and index go into the store.
struct ChunkedSource {
  std::filesystem::path file;
  std::int64_t length = 0;
  std::vector<CutChunk> cuts;
  ChunkIndexRef index;      // set by StoreChunks
  std::int64_t stored = 0;  // set by StoreChunks: StoredBytes of the index
};

struct StoreCounts {
  std::size_t chunks = 0;       // chunks compressed and written
  std::int64_t chunkBytes = 0;  // their compressed bytes
  std::size_t indexes = 0;      // indexes written
  std::size_t maps = 0;         // block maps written, for new chunks and for stored ones that lacked one
  std::size_t damaged = 0;      // chunks, maps and indexes the store held damaged, written again
};

// Compresses and writes every chunk of the sources that the store lacks or holds damaged (as
// `check` tells), on `threads` threads, then each source's index: an index names only chunks seen
// whole. A chunk stored raw gets its block map, written before the chunk; one the store holds raw
// without a map, or with a damaged one, gets it now. Each object is written whole under a
// temporary name and renamed into place. Throws TError when a chunk cannot be read back with its
// digest or a write fails; what was written stays, as unreferenced objects a prune removes.
StoreCounts StoreChunks(const std::filesystem::path& output, std::vector<ChunkedSource>& sources,
                        unsigned threads, TStoreCheck& check);

// Records that the list published at `timestamp` names `indexes`. Written atomically.
void RecordList(const std::filesystem::path& output, std::uint64_t timestamp,
                const std::vector<Sha256Digest>& indexes);

struct PruneCounts {
  std::size_t objects = 0;  // chunks, maps and indexes removed
  std::uintmax_t bytes = 0;
  std::size_t lists = 0;  // records of older lists dropped
};

// Removes every store object that neither `current` (the indexes of the list just published) nor
// the newest `keepLists` recorded lists refer to (a map goes with its chunk), and the records older than
// those; never an object modified at `since` or later. Throws TError, removing nothing, when a
// record among those kept cannot be read.
PruneCounts PruneStore(const std::filesystem::path& output, const std::vector<Sha256Digest>& current,
                       unsigned keepLists, TStoreCheck& check, std::filesystem::file_time_type since);

}  // namespace gatehouse
