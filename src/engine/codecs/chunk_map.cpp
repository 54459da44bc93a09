// The frame header parser and its record are in zstd's stable-but-static section.
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/codecs/chunk_map.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "engine/codecs/chunk_index.h"
#include "engine/codecs/little_endian.h"

namespace gatehouse {
namespace {

// Splits a chunk into small tagged blocks, writes and reads the map that lists them, and finds
// where a chunk lies uncompressed inside its zstd frame. An offset from RawDataOffset goes into
// MapChunk, whose result WriteChunkMap serialises; ReadChunkMap parses the same layout and refuses
// it at the first bound that fails. No state is kept between calls, so a layout change must be
// made in writer and reader together.
constexpr char Magic[4] = {'G', 'H', 'C', 'M'};
constexpr std::uint8_t Version = 1;
constexpr std::size_t BlockHeaderSize = 3;
constexpr std::size_t ChecksumSize = 4;

std::optional<ChunkMap> Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return std::nullopt;
}

}  // namespace

std::optional<BlockTag> BlockTagOf(std::span<const std::uint8_t> bytes) {
  const std::optional<Sha256Digest> digest = Sha256Of(bytes);
  if (!digest) return std::nullopt;
  BlockTag tag;
  std::copy_n(digest->begin(), tag.size(), tag.begin());
  return tag;
}

// Empty input gives a map without blocks, not nullopt; only a failed digest does that.
std::optional<ChunkMap> MapChunk(std::span<const std::uint8_t> bytes, std::uint32_t dataOffset) {
  ChunkMap map;
  map.dataOffset = dataOffset;
  map.blocks.reserve(bytes.size() / BlockRule.average + 1);
  for (std::size_t at = 0; at < bytes.size();) {
    // At least 1 while bytes remain, so the loop ends. BlockRule's minimum is below what
    // IsValidChunkRule accepts, but ChunkLength does not check the rule.
    const std::size_t length = ChunkLength(bytes.subspan(at), BlockRule);
    const std::optional<BlockTag> tag = BlockTagOf(bytes.subspan(at, length));
    if (!tag) return std::nullopt;
    // The cast loses nothing: ChunkLength returns at most BlockRule.max, 4096.
    map.blocks.push_back({*tag, static_cast<std::uint16_t>(length)});
    at += length;
  }
  return map;
}

std::optional<std::uint32_t> RawDataOffset(std::span<const std::uint8_t> frame, std::size_t length) {
  if (frame.size() < ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1)) return std::nullopt;
  ZSTD_frameHeader header{};
  // Zero means a fully parsed header; a positive result asks for more input and is refused like an
  // error.
  if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0) return std::nullopt;
  const std::size_t headerSize = ZSTD_frameHeaderSize(frame.data(), frame.size());
  if (ZSTD_isError(headerSize) || header.frameType != ZSTD_frame || header.dictID != 0) return std::nullopt;
  // A frame that states its content size must state this one.
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != length)
    return std::nullopt;
  if (frame.size() < headerSize + BlockHeaderSize) return std::nullopt;
  // The block header: bit 0 the last block, bits 1-2 the type (0 raw), the rest the size.
  const auto block = static_cast<std::uint32_t>(GetLe(frame.data() + headerSize, BlockHeaderSize));
  // A last raw block of 1000 bytes reads as 1000 << 3 | 1 = 8001: last is set, type is 0 and size
  // is 1000.
  const bool last = (block & 1) != 0;
  const std::uint32_t type = (block >> 1) & 3;
  const std::size_t size = block >> 3;
  if (!last || type != 0 || size != length || size > header.blockSizeMax) return std::nullopt;
  const std::size_t offset = headerSize + BlockHeaderSize;
  const std::size_t trailer = header.checksumFlag ? ChecksumSize : 0;
  // Neither subtraction can wrap: frame.size() >= offset was settled above, and the second runs
  // only once length is known to fit.
  if (frame.size() - offset < length || frame.size() - offset - length != trailer) return std::nullopt;
  return static_cast<std::uint32_t>(offset);
}

std::string WriteChunkMap(const ChunkMap& map) {
  std::string out(Magic, sizeof Magic);
  PutLe(out, Version, 1);
  // One PutLe covers the zero u8 and the zero u16, which ReadChunkMap checks separately.
  PutLe(out, 0, 3);
  PutLe(out, map.dataOffset, 4);
  PutLe(out, map.blocks.size(), 4);
  for (const ChunkBlock& block : map.blocks) {
    out.append(reinterpret_cast<const char*>(block.tag.data()), block.tag.size());
    PutLe(out, block.length, 2);
  }
  return out;
}

std::optional<ChunkMap> ReadChunkMap(std::span<const std::uint8_t> bytes, std::uint32_t chunkLength,
                                     std::uint32_t compressed, std::string* why) {
  if (bytes.size() < ChunkMapHeaderSize || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    return Refuse(why, "not a chunk map");
  const std::uint8_t* p = bytes.data();
  if (p[4] != Version) return Refuse(why, "a chunk map of another version");
  if (p[5] != 0 || GetLe(p + 6, 2) != 0) return Refuse(why, "not a chunk map");
  ChunkMap map;
  map.dataOffset = static_cast<std::uint32_t>(GetLe(p + 8, 4));
  // Added in 64 bits, since a 32-bit sum could wrap and pass.
  if (std::uint64_t{map.dataOffset} + chunkLength > compressed)
    return Refuse(why, "a chunk map whose data lies past its stored chunk");
  const std::uint64_t count = GetLe(p + 12, 4);
  // Every block but the last is at least BlockRule.min long: more blocks than that cannot be right.
  if (count > chunkLength / BlockRule.min + 1)
    return Refuse(why, "a block count that does not fit the chunk");
  // Exact equality keeps every entry read below inside bytes.
  if (bytes.size() != ChunkMapHeaderSize + count * ChunkMapEntrySize)
    return Refuse(why, "a chunk map cut short or too long");
  map.blocks.resize(static_cast<std::size_t>(count));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < map.blocks.size(); ++i) {
    const std::uint8_t* entry = p + ChunkMapHeaderSize + i * ChunkMapEntrySize;
    ChunkBlock& block = map.blocks[i];
    std::memcpy(block.tag.data(), entry, block.tag.size());
    block.length = static_cast<std::uint16_t>(GetLe(entry + block.tag.size(), 2));
    // BlockRule.min is not enforced here, as the last block may be shorter.
    if (block.length == 0 || block.length > BlockRule.max) return Refuse(why, "a block length out of bounds");
    sum += block.length;
  }
  if (sum != chunkLength) return Refuse(why, "block lengths that do not add up to the chunk's length");
  return map;
}

// For 1000 bytes: 16 + 10 * 4 = 56.
std::size_t ChunkMapSizeBound(std::uint32_t chunkLength) {
  return ChunkMapHeaderSize + ChunkMapEntrySize * (std::size_t{chunkLength} / BlockRule.min + 1);
}

std::string ChunkMapStorePath(const Sha256Digest& digest) {
  std::string path = ChunkStorePath(digest);
  // Needs a dot in the path: without one, rfind gives npos and replace throws.
  return path.replace(path.rfind('.'), std::string::npos, ".map");
}

}  // namespace gatehouse
