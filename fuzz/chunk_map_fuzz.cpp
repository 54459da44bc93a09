// A chunk's block map as a launcher reads it, beside the chunk's entry in an index: the first 8
// bytes are the chunk's length and its compressed size (u32 each, little endian), or both 0 when
// the input is shorter; the rest is the map. No digest names a map, so whatever is taken must hold
// to every bound the reader promises, and write back to the very bytes it was read from.
//
// The same rest is also taken as a stored frame of a chunk of that length: where RawDataOffset
// finds the chunk raw, zstd's own decoder must give exactly those bytes.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/codecs/chunk_map.h"

namespace {

void CheckMap(std::span<const std::uint8_t> bytes, std::uint32_t chunkLength, std::uint32_t compressed) {
  using namespace gatehouse;
  std::string why;
  const auto map = ReadChunkMap(bytes, chunkLength, compressed, &why);
  if (!map) {
    if (why.empty()) __builtin_trap();
    return;
  }
  if (std::uint64_t{map->dataOffset} + chunkLength > compressed) __builtin_trap();
  if (map->blocks.size() > chunkLength / BlockRule.min + 1 || bytes.size() > ChunkMapSizeBound(chunkLength))
    __builtin_trap();
  std::uint64_t sum = 0;
  for (const ChunkBlock& block : map->blocks) {
    if (block.length == 0 || block.length > BlockRule.max) __builtin_trap();
    sum += block.length;
  }
  if (sum != chunkLength) __builtin_trap();
  const std::string written = WriteChunkMap(*map);
  if (written.size() != bytes.size() ||
      !std::equal(written.begin(), written.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    __builtin_trap();
}

void CheckFrame(std::span<const std::uint8_t> frame, std::uint32_t length) {
  const auto offset = gatehouse::RawDataOffset(frame, length);
  if (!offset) return;
  if (*offset > frame.size() || frame.size() - *offset < length) __builtin_trap();
  const std::size_t trailer = frame.size() - *offset - length;
  if (trailer != 0 && trailer != 4) __builtin_trap();
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  // The chunk's SHA-256 checks it, not the frame's checksum, which the input need not get right.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
  std::vector<std::uint8_t> out(length + 1);
  const std::size_t size =
      ZSTD_decompressDCtx(context.get(), out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(size) || size != length || std::memcmp(out.data(), frame.data() + *offset, length) != 0)
    __builtin_trap();
}

std::uint32_t GetLe32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t chunkLength = 0, compressed = 0;
  std::span<const std::uint8_t> bytes(data, size);
  if (size >= 8) {
    chunkLength = GetLe32(data);
    compressed = GetLe32(data + 4);
    bytes = bytes.subspan(8);
  }
  CheckMap(bytes, chunkLength, compressed);
  CheckFrame(bytes, chunkLength);
  return 0;
}
