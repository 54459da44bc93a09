#pragma once
// Content-defined chunking: a file is cut where a rolling gear hash of its last bytes has enough
// zero bits, so that an edit moves only the cuts next to it and the chunks around an insertion stay
// the same bytes. The cut follows FastCDC: no cut before `min`, a harder mask up to `average` and
// an easier one after it (normalised chunking, so that sizes gather around the average), and a
// forced cut at `max`. Publisher and launcher must cut alike, so the rule travels in each file's
// chunk index and the gear table is fixed here for good.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/file.h"

namespace gatehouse {

// The default by measurement, on a 64 MiB archive of packed data changed as a patch changes one
// (eight 64 KiB regions rewritten, 4 KiB inserted, 1 MiB appended: 1.54 MiB), counting what a
// launcher holding the old copy fetches: 16/64/256 KiB 2.96 MiB in 41 chunks plus a 35 KiB index;
// 64/256/1024 KiB 5.97 MiB plus 8 KiB; 32/128/512 KiB 4.11 MiB. An edit costs the chunks it
// touches, so the average sets the price of every small change; 64 KiB keeps a patch within twice
// what changed while a 4 GiB file still has an index of only about 2.3 MiB. A smaller minimum or
// maximum around that average changed almost nothing.
struct ChunkRule {
  std::uint32_t min = 16u << 10;
  std::uint32_t average = 64u << 10;  // a power of two
  std::uint32_t max = 256u << 10;
};

// Bounds every reader enforces on a rule, so that an index cannot make a launcher hold huge chunks
// or count absurdly many.
inline constexpr std::uint32_t MinChunkFloor = 16u << 10;
inline constexpr std::uint32_t MaxChunkCeiling = 16u << 20;
bool IsValidChunkRule(const ChunkRule& rule);

// The length of the chunk that begins at data[0]. data holds at least rule.max bytes, or all that
// is left of the file.
std::size_t ChunkLength(std::span<const std::uint8_t> data, const ChunkRule& rule);

struct CutChunk {
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  Sha256Digest digest{};
};

// Reads into buffer up to size bytes: the count read, 0 at the end, -1 on an error.
using TChunkReader = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t size)>;
// Takes each chunk in order with its bytes; false stops the cut.
using TChunkVisitor = std::function<bool(const CutChunk& chunk, std::span<const std::uint8_t> bytes)>;

// Cuts everything read delivers into chunks and digests each (SHA-256). Holds two of the rule's
// largest chunks in memory, whatever the file's size. False when reading or digesting failed or
// the visitor stopped.
bool CutChunks(const TChunkReader& read, const ChunkRule& rule, const TChunkVisitor& visit);

}  // namespace gatehouse
