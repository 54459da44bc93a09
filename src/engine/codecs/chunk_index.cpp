/*
 * Turns a chunk index into its flat byte layout and back, and names the files of the chunk store.
 * Writing copies the fields out without checking them; reading is where the rules are enforced.
 * ReadChunkIndex takes the header first, then the rule, the counts and the total size, and only
 * then the entries, since each step relies on the ones before it. Any failure leaves through
 * Refuse, so a caller gets a whole index or none.
 */
#include "engine/codecs/chunk_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/manifest_format.h"
#include "engine/codecs/little_endian.h"

namespace gatehouse {
namespace {

constexpr char Magic[4] = {'G', 'H', 'C', 'I'};
constexpr std::uint8_t Version = 1;

std::string StorePath(const Sha256Digest& digest, const char* extension) {
  const std::string hex = DigestToHex(digest);
  return "chunks/" + hex.substr(0, 2) + "/" + hex + extension;
}

std::optional<ChunkIndex> Refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return std::nullopt;
}

}  // namespace

std::size_t ChunkIndexSizeBound(std::int64_t length) {
  if (length < 0) return ChunkIndexHeaderSize;
  // Division rounds down, so the cap counts whole entries only: (67108864 - 32) / 40 gives
  // 1677720.
  const auto most = (MaxChunkIndexSize - ChunkIndexHeaderSize) / ChunkIndexEntrySize;
  const auto chunks = static_cast<std::uint64_t>(length / MinChunkFloor) + 1;
  return ChunkIndexHeaderSize +
         ChunkIndexEntrySize * static_cast<std::size_t>(std::min<std::uint64_t>(chunks, most));
}

// For 1000 bytes this is 1000 + 3 + 63 = 1066; from 128 KiB up the last term is zero.
// ReadChunkIndex holds each entry's compressed size to it.
std::size_t CompressedChunkBound(std::size_t length) {
  // ZSTD_COMPRESSBOUND: length + length/256 plus a margin for small inputs.
  return length + (length >> 8) + (length < (128u << 10) ? ((128u << 10) - length) >> 11 : 0);
}

std::string WriteChunkIndex(const ChunkIndex& index) {
  std::string out(Magic, sizeof Magic);
  PutLe(out, Version, 1);
  // Only the exponent is stored, so the average must be a power of two to survive the round trip:
  // 65536 is written as 16 and read back as 1 << 16.
  PutLe(out, static_cast<std::uint64_t>(std::countr_zero(index.rule.average)), 1);
  PutLe(out, 0, 2);
  PutLe(out, index.rule.min, 4);
  PutLe(out, index.rule.max, 4);
  PutLe(out, static_cast<std::uint64_t>(index.length), 8);
  PutLe(out, index.chunks.size(), 4);
  PutLe(out, 0, 4);
  for (const ChunkRef& chunk : index.chunks) {
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    PutLe(out, chunk.length, 4);
    PutLe(out, chunk.compressed, 4);
  }
  return out;
}

std::optional<ChunkIndex> ReadChunkIndex(std::span<const std::uint8_t> bytes, std::int64_t length,
                                         std::string* why) {
  if (bytes.size() > MaxChunkIndexSize) return Refuse(why, "a chunk index larger than any file may have");
  if (bytes.size() < ChunkIndexHeaderSize || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    return Refuse(why, "not a chunk index");
  const std::uint8_t* p = bytes.data();
  if (p[4] != Version) return Refuse(why, "a chunk index of another version");
  ChunkIndex index;
  // Must come before the shift below, which is undefined for a 32-bit value at 32 or more.
  if (p[5] >= 32) return Refuse(why, "a chunk rule out of bounds");
  index.rule.average = std::uint32_t{1} << p[5];
  index.rule.min = static_cast<std::uint32_t>(GetLe(p + 8, 4));
  index.rule.max = static_cast<std::uint32_t>(GetLe(p + 12, 4));
  if (GetLe(p + 6, 2) != 0 || GetLe(p + 28, 4) != 0) return Refuse(why, "not a chunk index");
  // The chunk count check below divides by rule.min, so the rule has to pass first.
  if (!IsValidChunkRule(index.rule)) return Refuse(why, "a chunk rule out of bounds");
  const std::uint64_t stated = GetLe(p + 16, 8);
  // A negative length skips the comparison with the stated one. With min 100 and 250 bytes stated,
  // at most 250 / 100 + 1 = 3 chunks pass.
  const std::uint64_t count = GetLe(p + 24, 4);
  if (stated > static_cast<std::uint64_t>(INT64_MAX) ||
      (length >= 0 && stated != static_cast<std::uint64_t>(length)))
    return Refuse(why, "a chunk index for a file of another length");
  index.length = static_cast<std::int64_t>(stated);
  // Every chunk but the last is at least min bytes long: more chunks than that cannot be right.
  if (count > stated / index.rule.min + 1 || (stated > 0 && count == 0))
    return Refuse(why, "a chunk count that does not fit the file's length");
  // The exact size is settled before the resize, so a false count can neither reserve memory
  // beyond what the input justifies nor send the loop past its end.
  if (bytes.size() != ChunkIndexHeaderSize + count * ChunkIndexEntrySize)
    return Refuse(why, "a chunk index cut short or too long");
  index.chunks.resize(static_cast<std::size_t>(count));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const std::uint8_t* entry = p + ChunkIndexHeaderSize + i * ChunkIndexEntrySize;
    ChunkRef& chunk = index.chunks[i];
    std::memcpy(chunk.digest.data(), entry, chunk.digest.size());
    chunk.length = static_cast<std::uint32_t>(GetLe(entry + 32, 4));
    chunk.compressed = static_cast<std::uint32_t>(GetLe(entry + 36, 4));
    // The last chunk holds what is left of the file, so it alone may be shorter than min, though
    // never empty.
    const bool last = i + 1 == index.chunks.size();
    if (chunk.length == 0 || chunk.length > index.rule.max || (!last && chunk.length < index.rule.min))
      return Refuse(why, "a chunk length out of bounds");
    if (chunk.compressed == 0 || chunk.compressed > CompressedChunkBound(chunk.length))
      return Refuse(why, "a compressed chunk size out of bounds");
    sum += chunk.length;
  }
  if (sum != stated) return Refuse(why, "chunk lengths that do not add up to the file's length");
  return index;
}

std::string ChunkStorePath(const Sha256Digest& digest) {
  return StorePath(digest, ".zst");
}
std::string ChunkIndexStorePath(const Sha256Digest& digest) {
  return StorePath(digest, ".index");
}

}  // namespace gatehouse
