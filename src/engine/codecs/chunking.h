#pragma once
// Content-defined chunking: a file is cut where a rolling gear hash of its last bytes has enough
// zero bits, so that an edit moves only the cuts next to it and the chunks around an insertion stay
// the same bytes. The cut follows FastCDC: no cut before `min`, a mask one bit harder up to
// `average` and one bit easier after it (normalised chunking, so that sizes gather around the
// average without making each cut hang on the one before), and a forced cut at `max`. Publisher and
// launcher must cut alike, so the rule travels in each file's chunk index and the gear table and
// masks are fixed here for good.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/file.h"

namespace gatehouse {

// The default by measurement, on a 64 MiB archive of packed data changed as a patch changes one
// (eight 64 KiB regions rewritten, 4 KiB inserted, 1 MiB appended: 1.61 MB), counting what a
// launcher holding the old copy fetches, chunks and index:
//   16/32/128 KiB   2.10 MB + 0.06 MB       16/64/256 KiB   2.51 MB + 0.03 MB
//   8/16/64 KiB     1.94 MB + 0.13 MB       64/256/1024 KiB 5.97 MB + 0.01 MB
// An edit costs the chunks it touches, so the average sets the price of every small change; a
// 32 KiB average keeps a patch well within twice what changed while a 4 GiB file still has an
// index of about 4 MB and a fresh install asks for some 40 chunks a megabyte. Masks two bits apart
// on either side of the average (as FastCDC suggests) fetched 2.96 MB at 16/64/256 KiB: cuts then
// come almost only past the average, so each hangs on the one before and an edit moves several.
struct ChunkRule {
  std::uint32_t min = 16u << 10;
  std::uint32_t average = 32u << 10;  // a power of two
  std::uint32_t max = 128u << 10;
};

// Bounds every reader enforces on a rule, so that an index cannot make a launcher hold huge chunks
// or count absurdly many.
inline constexpr std::uint32_t MinChunkFloor = 16u << 10;
inline constexpr std::uint32_t MaxChunkCeiling = 16u << 20;
bool IsValidChunkRule(const ChunkRule& rule);

// The length of the chunk that begins at data[0]. data holds at least rule.max bytes, or all that
// is left of the file.
std::size_t ChunkLength(std::span<const std::uint8_t> data, const ChunkRule& rule);

// The SHA-256 of bytes, as chunks and indexes are named; nullopt when it could not be computed.
std::optional<Sha256Digest> Sha256Of(std::span<const std::uint8_t> bytes);

struct CutChunk {
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  Sha256Digest digest{};
};

// Reads into buffer up to size bytes: the count read, 0 at the end, -1 on an error.
using TChunkReader = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t size)>;
// Takes each chunk in order with its bytes; false stops the cut.
using TChunkVisitor = std::function<bool(const CutChunk& chunk, std::span<const std::uint8_t> bytes)>;

// Cuts everything read delivers into chunks and digests each (SHA-256), on a second thread while
// it reads and cuts on. Holds two stretches of a few MiB in memory, whatever the file's size. False when
// reading or digesting failed or the visitor stopped.
bool CutChunks(const TChunkReader& read, const ChunkRule& rule, const TChunkVisitor& visit);

}  // namespace gatehouse
