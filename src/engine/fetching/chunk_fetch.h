#pragma once
// The files of the fetch list that the list offers as chunks, rebuilt from the chunks their old
// copy (or a former run's partial file) already has plus the ones fetched from the chunk store.
//
// Plan first, for every such entry: its index fetched (a plain GET, its size bounded before it is
// held, its digest the list's) and read, its old copy cut by the index's rule. The transfer's total
// then counts what will cross the network for it: the index and the compressed chunks it lacks,
// in place of its .bz2 payload. Patch then writes each file in order through a TChunkWriter.
//
// Never a wrong file: an index that is missing or does not verify, a chunk that does not decode to
// its length or whose digest differs twice, or a file whose whole digests differ even after a
// second pass that checks every chunk it copies leaves the entry to its .bz2 payload (the total
// grows by it); a store missing altogether (404 on an index, an older publish) leaves every later
// entry to it too. A file that cannot be written (a full disk) ends the run at once: its payload
// would go onto the same disk.
//
// Threads: the run's worker thread.

#include <cstdint>
#include <set>
#include <vector>

#include "core/file.h"
#include "engine/fetching/chunk_store.h"
#include "engine/installing/chunk_patch.h"

namespace gatehouse {

class TRunState;

class TChunkPatcher {
 public:
  explicit TChunkPatcher(TRunState& run);
  TChunkPatcher(const TChunkPatcher&) = delete;
  TChunkPatcher& operator=(const TChunkPatcher&) = delete;

  // Plans the chunked entries of list and adjusts run.totalSize. False when the run was asked to
  // stop.
  bool Plan(const FileList& list);
  enum class TOutcome { Done, Stopped, Failed };
  // Rebuilds the planned files and removes those installed from list (its sentinel stays); the
  // others are left for their .bz2 payloads. Failed when a file could not be written or moved into
  // place (a box said why); Stopped leaves the file being made as a partial file for the next run.
  TOutcome Patch(FileList& list);

 private:
  // Mismatch: the whole file's digests are not the entry's.
  enum class TFile { Installed, Fallback, Mismatch, Stopped, Failed };
  // Asks for the maps of the chunks worth one and plans which come as ranges. False when stopped.
  bool PlanRanges(ChunkPlan& plan);
  // Whether a chunk comes as its planned range (none was refused or wrong yet).
  bool Ranged(const ChunkPlan& plan, std::size_t chunk) const;
  // Asks for a chunk: its range, or the whole of it.
  bool Want(const ChunkPlan& plan, std::size_t chunk);
  // With checked, every chunk copied is checked by its digest first (fetched when it differs).
  TFile PatchFile(const File& entry, const ChunkPlan& plan, bool checked);
  // Fetches one chunk (again when it was wanted before) and writes it.
  TFile FetchChunk(const File& entry, const ChunkPlan& plan, std::size_t chunk, TChunkWriter& writer);
  // The file could not be written (error): a box says why, and the run ends rather than fetch its
  // payload onto the same disk.
  TFile WriteFailed(const File& entry, const ChunkPlan& plan, int error);
  // Bytes beyond the plan cross (a chunk asked again, or whole after its range): the bars' totals
  // grow by them.
  void Grow(std::int64_t bytes);
  // The same, reckoned after the answer: less what the totals grew by already as it arrived.
  void Reckon(std::int64_t bytes);
  void WantAhead(const ChunkPlan& plan, std::size_t from, std::size_t& next);
  void FallBack(const File& entry, const ChunkPlan& plan);

  TRunState& FRun;
  TChunkStore FStore;
  std::vector<ChunkPlan> FPlans;
  bool FNoStore = false;              // an index was not found: the host has no chunk store
  bool FNoRanges = false;             // a range was refused: the host sends whole files only
  std::set<std::size_t> FWhole;       // chunks whose range did not make them: they come whole
  std::set<std::size_t> FRangeAsked;  // chunks asked for as ranges, until their answers are taken
  bool FShowing = false;              // the bars follow the bytes that arrive
  std::int64_t FFileArrived = 0;      // network bytes of the file being patched
  std::int64_t FFileMax = 0;          // and what its bar runs to
  std::int64_t FGrownAhead = 0;       // grown as bytes arrived, not yet reckoned
};

}  // namespace gatehouse
