#include "engine/codecs/chunking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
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

// What CutChunks reads at a time.
constexpr std::size_t StretchSize = 4u << 20;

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
  // The chunks of one stretch are digested on a thread of their own while the next stretch is read
  // and cut, so that on a second core the digests cost no time of their own.
  struct TStretch {
    std::vector<std::uint8_t> bytes;
    std::int64_t offset = 0;  // of bytes[0] in the file
    std::vector<CutChunk> chunks;
    std::future<bool> digested;  // last, so that it is waited for before the bytes go
  };
  const std::size_t capacity = std::max<std::size_t>(StretchSize, 2 * static_cast<std::size_t>(rule.max));
  std::array<TStretch, 2> stretches;
  TStretch* previous = nullptr;
  std::size_t uncut = 0;  // bytes at the end of the previous stretch that begin the next chunk
  std::int64_t offset = 0;
  bool atEnd = false;
  const auto visitChunks = [&visit](TStretch& stretch) {
    if (!stretch.digested.get()) return false;
    for (const CutChunk& chunk : stretch.chunks) {
      const auto at = static_cast<std::size_t>(chunk.offset - stretch.offset);
      if (!visit(chunk, std::span(stretch.bytes).subspan(at, chunk.length))) return false;
    }
    return true;
  };
  for (std::size_t next = 0;; next ^= 1) {
    TStretch& stretch = stretches[next];
    stretch.bytes.resize(capacity);
    std::size_t end = 0;
    if (previous != nullptr) {
      std::memcpy(stretch.bytes.data(), previous->bytes.data() + previous->bytes.size() - uncut, uncut);
      end = uncut;
    }
    stretch.offset = offset;
    while (!atEnd && end < capacity) {
      const std::ptrdiff_t got = read(stretch.bytes.data() + end, capacity - end);
      if (got < 0) return false;
      if (got == 0) atEnd = true;
      end += static_cast<std::size_t>(got);
    }
    stretch.bytes.resize(end);
    // Every cut but the file's last sees a largest chunk's worth ahead of it.
    stretch.chunks.clear();
    std::size_t at = 0;
    while (at < end && (atEnd || end - at >= rule.max)) {
      CutChunk chunk;
      chunk.offset = offset;
      chunk.length = static_cast<std::uint32_t>(ChunkLength(std::span(stretch.bytes).subspan(at), rule));
      stretch.chunks.push_back(chunk);
      at += chunk.length;
      offset += chunk.length;
    }
    uncut = end - at;
    if (previous != nullptr && !visitChunks(*previous)) return false;
    stretch.digested = std::async(std::launch::async, [&stretch] {
      for (CutChunk& chunk : stretch.chunks) {
        const auto at = static_cast<std::size_t>(chunk.offset - stretch.offset);
        const std::optional<Sha256Digest> digest =
            Sha256Of(std::span(stretch.bytes).subspan(at, chunk.length));
        if (!digest) return false;
        chunk.digest = *digest;
      }
      return true;
    });
    previous = &stretch;
    if (atEnd && uncut == 0) return visitChunks(stretch);
  }
}

}  // namespace gatehouse
