#pragma once
// A file rebuilt from chunks: the plan (which chunks of its index the old copy or the bytes a former
// run kept already hold, and which must be fetched) and the ordered writer that makes the new file
// from them through a payload object, so that a rebuilt file obeys the same rules as a downloaded
// one (its temporary, bounds, digests and installation).
//
// The new file is written strictly in order into its kept partial file (KeptChunksPath), named by
// the index's digest, so that a cut or a kill leaves a prefix the next run can check chunk by chunk
// and build on.
//
// Threads: the run's worker thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "core/file.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/zstd_chunk.h"
#include "engine/payload/payload.h"

namespace gatehouse {

class TDialogs;

// A chunk to fetch of which the old copy holds some blocks (its map says which): only the bytes
// from `from` to `to` of it are asked for, a range of its stored frame, and the rest is read from the
// old copy.
struct ChunkRange {
  struct Piece {
    std::uint32_t at = 0;  // in the chunk
    std::uint32_t length = 0;
    std::int64_t localOffset = -1;  // in the old copy; -1: from the range
  };
  std::uint32_t dataOffset = 0;  // where the chunk's bytes begin in its stored frame
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<Piece> pieces;  // in order, covering the chunk

  // The request's range of the stored frame, as HTTP writes it.
  std::string Bytes() const;
};

struct ChunkPlan {
  std::size_t entry = 0;  // in the fetch list
  std::filesystem::path target;
  std::filesystem::path local;    // the old copy; empty when there is none
  std::filesystem::path partial;  // KeptChunksPath(target, index digest)
  ChunkIndex index;
  std::int64_t indexBytes = 0;  // fetched over the network for it
  // Chunks at the head of the partial file that match the index, and their bytes.
  std::size_t keptChunks = 0;
  std::int64_t keptBytes = 0;
  // For each chunk: its offset in the old copy, or -1 when it must be fetched (or is kept).
  std::vector<std::int64_t> localOffset;
  // Chunks not in the old copy that stand at an earlier place of the new file too: fetched once,
  // then copied from there (their offset in the new file).
  std::map<std::size_t, std::int64_t> repeats;
  // The old copy's chunks, as it was cut.
  std::vector<CutChunk> localChunks;
  // Chunks to fetch that come as a range, by position.
  std::map<std::size_t, ChunkRange> ranges;

  bool Fetches(std::size_t chunk) const {
    return chunk >= keptChunks && localOffset[chunk] < 0 && !repeats.contains(chunk);
  }
  // Bytes to fetch: the compressed chunks, or their ranges.
  std::int64_t FetchBytes() const;
};

// Plans plan.index (set, with target, local and partial): checks the kept partial file chunk by
// chunk and drops what does not match, then cuts the old copy by the index's rule and notes where
// each chunk it needs lies in it, and which of the others the new file repeats. False when stopped
// asks to (read between chunks).
bool PlanChunks(ChunkPlan& plan, const std::function<bool()>& stopped);

// The chunks to fetch whose map is worth asking for: stored raw (larger than they are), and within
// a few of a chunk the file keeps, so that an edit probably begins or ends inside them.
std::vector<std::size_t> MapWorthy(const ChunkPlan& plan);
// Notes in plan.ranges which of the mapped chunks come as ranges: those whose blocks the old copy's
// chunks that the new file no longer has, next to ones it keeps (the bytes around an edit), partly
// hold. Holds the maps' blocks and a bit per old chunk, however much of the file changed.
void PlanRanges(ChunkPlan& plan, const std::map<std::size_t, ChunkMap>& maps);

// Writes a planned file in order. Threads: one at a time.
class TChunkWriter {
 public:
  explicit TChunkWriter(const std::filesystem::path& root, bool checksSha256);

  // Opens the partial file after its kept chunks. Returns 0 or the error (TPayload::OpenPlain).
  int Open(const File& entry, const ChunkPlan& plan);
  // The next chunk is planned from the old copy or an earlier place of the new file: copied. Its
  // digest is checked only when asked to: the whole file's digests are checked anyway (Verify), and
  // an old copy changed since it was cut, which is rare, then costs a second pass over the file
  // that checks, rather than a second digest of every byte kept on every patch. False, with nothing
  // written, when it can no longer be read or is not the chunk: the chunk must then be fetched (or,
  // TakeWriteError says, could not be written).
  bool CopyLocal(const ChunkPlan& plan, std::size_t chunk, bool checked = false);
  enum class TTake { Written, WrongDigest, Undecodable, Refused };
  // The next chunk from its compressed frame: decoded into exactly its length, digest checked,
  // written. Refused: the payload object would not take it (a write failure, past the length).
  TTake TakeFetched(const ChunkPlan& plan, std::size_t chunk, std::span<const std::uint8_t> frame);
  // The next chunk from its range (planned in plan.ranges) and the old copy: digest checked, written.
  // WrongDigest also when the old copy no longer holds its blocks: the whole chunk must come.
  TTake TakeRanged(const ChunkPlan& plan, std::size_t chunk, std::span<const std::uint8_t> range);
  // After the last chunk: the whole file's digests are the entry's.
  bool Verify();
  // After Verify: moves the file into place (TPayload::Settle).
  TPayload::TSettled Settle(TDialogs& dialogs, bool sync);
  // Lets go of the file; the partial bytes stay for a later run.
  void Leave() { FPayload.Discard(); }
  // Why the last write failed, once (TPayload::TakeWriteError).
  int TakeWriteError() { return FPayload.TakeWriteError(); }

 private:
  bool Put(const ChunkRef& ref, std::span<const std::uint8_t> bytes);

  TPayload FPayload;
  std::ifstream FLocal;    // the old copy
  std::ifstream FWritten;  // the new file so far, for the chunks it repeats
  TZstdDecompressor FDecompressor;
  std::vector<std::uint8_t> FBuffer;
};

}  // namespace gatehouse
