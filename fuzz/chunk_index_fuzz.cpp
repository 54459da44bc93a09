// The chunk index as a launcher reads it, after the list named its digest: the first 8 bytes (little
// endian) are the file's length the list states, or -1 when the input is shorter; the rest is the
// index. Whatever is taken must hold to the bounds the reader promises, and write back to the very
// bytes it was read from, since the index is known by the digest of those bytes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "engine/codecs/chunk_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gatehouse;
  std::int64_t length = -1;
  std::span<const std::uint8_t> bytes(data, size);
  if (size >= 8) {
    std::uint64_t stated = 0;
    for (int i = 0; i < 8; ++i) stated |= std::uint64_t{data[i]} << (8 * i);
    length = static_cast<std::int64_t>(stated);
    bytes = bytes.subspan(8);
  }
  std::string why;
  const auto index = ReadChunkIndex(bytes, length, &why);
  if (!index) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (length >= 0 && index->length != length) __builtin_trap();
  if (!IsValidChunkRule(index->rule) || bytes.size() > ChunkIndexSizeBound(index->length)) __builtin_trap();
  std::int64_t sum = 0;
  for (const ChunkRef& chunk : index->chunks) {
    if (chunk.length == 0 || chunk.length > index->rule.max) __builtin_trap();
    if (chunk.compressed == 0 || chunk.compressed > CompressedChunkBound(chunk.length)) __builtin_trap();
    sum += chunk.length;
  }
  if (sum != index->length) __builtin_trap();
  const std::string written = WriteChunkIndex(*index);
  if (written.size() != bytes.size() ||
      !std::equal(written.begin(), written.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    __builtin_trap();
  return 0;
}
