#pragma once
// A chunked file's index, and the names of the chunk store.
//
// The index lists the file's chunks in order, each by the SHA-256 of its bytes, its length and the
// size of its compressed form in the store. It is stored under the SHA-256 of its own bytes, which
// the list names (and a signed list vouches for), so it is read only after that digest was checked;
// still every count and size in it is checked against the rule's bounds before it is believed.
//
// Layout, integers little-endian:
//   "GHCI" u8 version (1) u8 log2(average) u16 0  u32 min  u32 max  u64 length  u32 count  u32 0
//   count times: digest[32]  u32 length  u32 compressed size
//
// The store lies beside files.xml:
//   chunks/<first two hex digits>/<64 hex digits>.zst    a chunk, one zstd frame
//   chunks/<first two hex digits>/<64 hex digits>.index  an index
// Names are digests of content, so a name never changes what it serves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/file.h"
#include "engine/codecs/chunking.h"

namespace gatehouse {

struct ChunkRef {
  Sha256Digest digest{};
  std::uint32_t length = 0;
  std::uint32_t compressed = 0;
};

struct ChunkIndex {
  ChunkRule rule;
  std::int64_t length = 0;  // the file's own bytes: the sum of the chunks' lengths
  std::vector<ChunkRef> chunks;
};

inline constexpr std::size_t ChunkIndexHeaderSize = 32;
inline constexpr std::size_t ChunkIndexEntrySize = 40;
// No index is larger, whatever the file: a launcher holds an index whole, so what a list says of its
// size must not make it hold gigabytes. 64 MiB is 1.68 million chunks: a file of 25 GiB at the
// smallest chunks any rule allows, some 64 GiB at the default rule (a 4 GiB file's index is about
// 4 MB); a larger file comes by its payload, which streams.
inline constexpr std::size_t MaxChunkIndexSize = 64u << 20;
// The largest index a file of length bytes can have: one at the smallest chunks any rule allows,
// within MaxChunkIndexSize. What a list says of an index's size is believed only up to this.
std::size_t ChunkIndexSizeBound(std::int64_t length);

// The largest compressed form a chunk of length bytes may take (zstd's own bound, which stores
// incompressible bytes raw with a few bytes of framing).
std::size_t CompressedChunkBound(std::size_t length);

std::string WriteChunkIndex(const ChunkIndex& index);

// Reads an index; nullopt with why set when the bytes are not one, or when its rule, counts or
// sizes are out of bounds, or (length >= 0) its file's length is not length.
std::optional<ChunkIndex> ReadChunkIndex(std::span<const std::uint8_t> bytes, std::int64_t length,
                                         std::string* why = nullptr);

// Store paths relative to the folder of files.xml, with "/".
std::string ChunkStorePath(const Sha256Digest& digest);
std::string ChunkIndexStorePath(const Sha256Digest& digest);

}  // namespace gatehouse
