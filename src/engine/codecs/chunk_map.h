#pragma once
// A chunk's block map: the chunk cut again, by a finer rule, into blocks, each tagged with the
// first 8 bytes of its SHA-256, and where the chunk's bytes begin inside its stored frame. Written
// only for chunks stored as one raw zstd block (incompressible data), so that a launcher holding
// most of a changed chunk can ask for a byte range of the stored frame.
//
// Layout, integers little-endian:
//   "GHCM" u8 version (1) u8 0 u16 0  u32 data offset  u32 count
//   count times: tag[8]  u16 length
// Stored beside the chunk: chunks/<first two hex digits>/<64 hex digits>.map
//
// A map is named after its chunk, not after its own bytes, so nothing vouches for it: a reader
// checks every bound below before believing it, and each block's tag before using its bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/file.h"
#include "engine/codecs/chunking.h"

namespace gatehouse {

// Cut with ChunkLength over the chunk. Far below the chunks' own floor: a map is only worth its
// bytes when a small edit costs a few kilobytes rather than the whole chunk.
inline constexpr ChunkRule BlockRule{256, 1024, 4096};

using BlockTag = std::array<std::uint8_t, 8>;
struct ChunkBlock {
  BlockTag tag{};
  std::uint16_t length = 0;
};
struct ChunkMap {
  std::uint32_t dataOffset = 0;
  std::vector<ChunkBlock> blocks;
};

inline constexpr std::size_t ChunkMapHeaderSize = 16;
inline constexpr std::size_t ChunkMapEntrySize = 10;

// SHA-256's first 8 bytes; nullopt when the digest could not be computed.
std::optional<BlockTag> BlockTagOf(std::span<const std::uint8_t> bytes);

// The chunk's blocks (cut from bytes[0] by BlockRule, the last one ending at bytes' end), tagged.
std::optional<ChunkMap> MapChunk(std::span<const std::uint8_t> bytes, std::uint32_t dataOffset);

// Where frame (a whole stored chunk) holds the chunk's `length` bytes as they are: a zstd frame of
// one raw block, last, holding exactly length bytes (and nothing after it but the frame's optional
// 4-byte checksum). nullopt for anything else (compressed blocks, several blocks, skippable frames).
std::optional<std::uint32_t> RawDataOffset(std::span<const std::uint8_t> frame, std::size_t length);

std::string WriteChunkMap(const ChunkMap& map);

// nullopt (why set) unless bytes are one map of a chunk of chunkLength bytes stored in compressed
// bytes: version 1, count at most chunkLength / BlockRule.min + 1, each length 1..BlockRule.max,
// lengths summing to chunkLength, dataOffset + chunkLength <= compressed, no trailing bytes.
std::optional<ChunkMap> ReadChunkMap(std::span<const std::uint8_t> bytes, std::uint32_t chunkLength,
                                     std::uint32_t compressed, std::string* why = nullptr);

// The largest map a chunk of chunkLength bytes can have (header + entries at the bound above).
std::size_t ChunkMapSizeBound(std::uint32_t chunkLength);

// Relative to the folder of files.xml, with "/", like ChunkStorePath but ".map".
std::string ChunkMapStorePath(const Sha256Digest& digest);

}  // namespace gatehouse
