#include "engine/codecs/chunking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/codecs/digest.h"

namespace gatehouse {
namespace {

// splitmix64 from a fixed seed: any well-mixed table works, but this one is part of the format.
constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x67617465686f7573ull;  // "gatehous"
  for (auto& value : gear) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    value = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> Gear = MakeGear();

// The top bits of the hash: after the shift they depend on the last 64 bytes, the low ones only on
// the last few.
constexpr std::uint64_t TopBits(unsigned bits) {
  return bits == 0 ? 0 : ~0ull << (64 - bits);
}

}  // namespace

std::optional<Sha256Digest> Sha256Of(std::span<const std::uint8_t> bytes) {
  TSha256 sha256;
  Sha256Digest digest{};
  if (!sha256.Start() || !sha256.Update(bytes.data(), bytes.size()) || !sha256.Finish(digest))
    return std::nullopt;
  return digest;
}

bool IsValidChunkRule(const ChunkRule& rule) {
  return rule.min >= MinChunkFloor && rule.max <= MaxChunkCeiling && rule.min <= rule.average &&
         rule.average <= rule.max && std::has_single_bit(rule.average);
}

std::size_t ChunkLength(std::span<const std::uint8_t> data, const ChunkRule& rule) {
  const std::size_t size = std::min<std::size_t>(data.size(), rule.max);
  if (size <= rule.min) return size;
  const unsigned bits = static_cast<unsigned>(std::countr_zero(rule.average));
  const std::uint64_t hard = TopBits(bits + 1);
  const std::uint64_t easy = TopBits(bits - 1);
  const std::size_t middle = std::min<std::size_t>(rule.average, size);
  std::uint64_t hash = 0;
  std::size_t i = rule.min;
  for (; i < middle; ++i) {
    hash = (hash << 1) + Gear[data[i]];
    if ((hash & hard) == 0) return i + 1;
  }
  for (; i < size; ++i) {
    hash = (hash << 1) + Gear[data[i]];
    if ((hash & easy) == 0) return i + 1;
  }
  return size;
}

bool CutChunks(const TChunkReader& read, const ChunkRule& rule, const TChunkVisitor& visit) {
  std::vector<std::uint8_t> buffer(2 * static_cast<std::size_t>(rule.max));
  std::size_t begin = 0, end = 0;
  bool atEnd = false;
  std::int64_t offset = 0;
  for (;;) {
    // Keep at least one largest chunk ahead, so that every cut sees what it may need.
    while (!atEnd && end - begin < rule.max) {
      if (end == buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      const std::ptrdiff_t got = read(buffer.data() + end, buffer.size() - end);
      if (got < 0) return false;
      if (got == 0) atEnd = true;
      end += static_cast<std::size_t>(got);
    }
    if (begin == end) return true;
    const std::span<const std::uint8_t> rest(buffer.data() + begin, end - begin);
    const std::size_t length = ChunkLength(rest, rule);
    CutChunk chunk;
    chunk.offset = offset;
    chunk.length = static_cast<std::uint32_t>(length);
    const std::optional<Sha256Digest> digest = Sha256Of(rest.first(length));
    if (!digest) return false;
    chunk.digest = *digest;
    if (!visit(chunk, rest.first(length))) return false;
    begin += length;
    offset += static_cast<std::int64_t>(length);
  }
}

}  // namespace gatehouse
