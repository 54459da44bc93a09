#include "engine/fetching/chunk_fetch.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "engine/installing/payload_writer.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"
#include "platform/payload_files.h"

namespace gatehouse {
namespace {

// Whether a file with no old copy is built from chunks too, or fetched as its .bz2 payload. Chunks
// cost a request each and compress each on its own, but unpack several times faster; the bytes
// decide each file (see Plan).
constexpr bool FreshInstallsByChunks = true;

// The key of an index's request, and the first of the maps'; chunks go under their position in
// the file.
constexpr std::uint64_t IndexKey = UINT64_MAX;
constexpr std::uint64_t MapKey = std::uint64_t{1} << 62;

// Tries of a chunk whose digest differs before the file falls back to its .bz2 payload.
constexpr int DigestTries = 2;

}  // namespace

TChunkPatcher::TChunkPatcher(TRunState& run)
    : FRun(run), FStore(run, [this](std::size_t bytes) {
        FRun.patched += static_cast<std::int64_t>(bytes);
        FFileArrived += static_cast<std::int64_t>(bytes);
        if (!FShowing) return;
        // More than planned is arriving (a whole chunk for its range): the totals grow ahead of
        // the reckoning that follows the answer (Reckon), so that no bar shows past its end.
        if (FFileArrived > FFileMax) {
          const std::int64_t ahead = FFileArrived - FFileMax;
          Grow(ahead);
          FGrownAhead += ahead;
        }
        ReportChunk(FRun, FFileArrived);
      }) {}

bool TChunkPatcher::Plan(const FileList& list) {
  const auto stopped = [this] { return FRun.StopRequested(); };
  std::int64_t replaced = 0;  // the .bz2 payloads the plans stand in for
  std::int64_t fetched = 0;   // the chunks the plans fetch
  for (std::size_t i = 0; i < list.size() && !FNoStore; ++i) {
    const File& entry = list[i];
    if (entry.IsSentinel() || !entry.chunks || entry.chunks->size <= 0) continue;
    ChunkPlan plan;
    plan.entry = i;
    plan.target = FRun.PathOf(FRun.WrittenName(entry.path));
    if (const auto local = FRun.PathOf(entry.path); platform::FileExists(local)) plan.local = local;
    if (plan.local.empty() && !FreshInstallsByChunks) continue;
    const std::size_t bound = entry.length >= 0 ? ChunkIndexSizeBound(entry.length) : MaxChunkIndexSize;
    if (static_cast<std::uint64_t>(entry.chunks->size) > bound) continue;
    plan.partial = KeptChunksPath(plan.target, entry.chunks->digest);

    FRun.progress.SetStatus(plan.local.empty() ? DownloadingStatus : PatchingStatus, entry.path);
    ReportProgress(FRun);
    std::vector<std::uint8_t> body;
    RequestResult result;
    for (int failures = 0;;) {
      const std::int64_t before = FRun.patched;
      if (FStore.Want(IndexKey, ChunkIndexStorePath(entry.chunks->digest),
                      static_cast<std::size_t>(entry.chunks->size)))
        result = FStore.Take(IndexKey, body);
      if (result.Stopped()) return false;
      plan.indexBytes += FRun.patched - before;
      if (result.Ok() || !result.Transient() || ++failures > RetryCount) break;
      if (!WaitBeforeRetry(FRun, RetryDelay(failures, result.retryAfter))) return false;
    }
    if (result.HttpError() && result.status == 404) FNoStore = true;
    if (!result.Ok() || Sha256Of(body) != entry.chunks->digest) continue;
    auto index = ReadChunkIndex(body, entry.length);
    if (!index) continue;
    plan.index = std::move(*index);
    if (!PlanChunks(plan, stopped) || !PlanRanges(plan)) return false;
    // Chunks that would cost more than the whole payload (most of the file changed, or a fresh
    // install of data that bzip2 packs tighter over the whole file than zstd chunk by chunk) are
    // not worth it: the payload comes instead. With nothing of them kept, nothing is lost.
    if (plan.keptChunks == 0 && plan.FetchBytes() > entry.size) continue;
    replaced += entry.size;
    fetched += plan.FetchBytes();
    FPlans.push_back(std::move(plan));
  }
  // What crossed for the indexes (those refused too) counts as done; the planned files count their
  // chunks in place of their payloads.
  FRun.totalSize += FRun.patched + fetched - replaced;
  return true;
}

bool TChunkPatcher::PlanRanges(ChunkPlan& plan) {
  const std::vector<std::size_t> worthy = MapWorthy(plan);
  std::map<std::size_t, ChunkMap> maps;
  std::size_t asked = 0;
  for (std::size_t taken = 0; taken < worthy.size(); ++taken) {
    while (asked < worthy.size() && FStore.InFlight() < FStore.Window()) {
      const ChunkRef& ref = plan.index.chunks[worthy[asked]];
      if (!FStore.Want(MapKey + worthy[asked], ChunkMapStorePath(ref.digest), ChunkMapSizeBound(ref.length)))
        break;
      ++asked;
    }
    if (taken >= asked) break;
    std::vector<std::uint8_t> body;
    const RequestResult result = FStore.Take(MapKey + worthy[taken], body);
    if (result.Stopped()) return false;
    // A chunk without a map (an older publish, or none could be had) simply comes whole.
    const ChunkRef& ref = plan.index.chunks[worthy[taken]];
    if (!result.Ok()) continue;
    if (auto map = ReadChunkMap(body, ref.length, ref.compressed))
      maps.emplace(worthy[taken], std::move(*map));
  }
  FStore.DropAll();
  gatehouse::PlanRanges(plan, maps);
  return true;
}

bool TChunkPatcher::Ranged(const ChunkPlan& plan, std::size_t chunk) const {
  return !FNoRanges && !FWhole.contains(chunk) && plan.ranges.contains(chunk);
}

bool TChunkPatcher::Want(const ChunkPlan& plan, std::size_t chunk) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  if (!Ranged(plan, chunk)) return FStore.Want(chunk, ChunkStorePath(ref.digest), ref.compressed);
  const ChunkRange& range = plan.ranges.at(chunk);
  if (!FStore.Want(chunk, ChunkStorePath(ref.digest), ref.compressed, range.Bytes())) return false;
  FRangeAsked.insert(chunk);
  return true;
}

void TChunkPatcher::WantAhead(const ChunkPlan& plan, std::size_t from, std::size_t& next) {
  const std::size_t count = plan.index.chunks.size();
  next = std::max(next, from);
  while (next < count && FStore.InFlight() < FStore.Window()) {
    // A chunk whose range is empty is made from the old copy alone.
    const bool empty = Ranged(plan, next) && plan.ranges.at(next).to == plan.ranges.at(next).from;
    if (plan.Fetches(next) && !empty && !FStore.Wants(next) && !Want(plan, next)) return;
    ++next;
  }
}

void TChunkPatcher::Reckon(std::int64_t bytes) {
  const std::int64_t counted = std::clamp<std::int64_t>(bytes, 0, FGrownAhead);
  FGrownAhead -= counted;
  Grow(bytes - counted);
}

void TChunkPatcher::Grow(std::int64_t bytes) {
  if (bytes <= 0) return;
  FRun.totalSize += bytes;
  FFileMax += bytes;
  FRun.progress.SetTotalMax(FRun.totalSize).SetFileMax(FFileMax);
}

TChunkPatcher::TFile TChunkPatcher::WriteFailed(const File& entry, const ChunkPlan& plan, int error) {
  FRun.dialogs->MessageBox(WriteFailureText(error, entry.path, plan.target.parent_path()), u"Error",
                           TMsgIcon::Error);
  return TFile::Failed;
}

TChunkPatcher::TFile TChunkPatcher::FetchChunk(const File& entry, const ChunkPlan& plan, std::size_t chunk,
                                               TChunkWriter& writer) {
  const ChunkRef& ref = plan.index.chunks[chunk];
  std::vector<std::uint8_t> frame;
  int failures = 0;
  // The total counts each chunk once, as it was planned (its range, or the whole of it): what
  // crosses for nothing, and the whole chunk in place of its range, are added as they happen, so
  // that the bar never runs past its end.
  const auto wholeAfterRange = [&](std::size_t planned) {
    FWhole.insert(chunk);
    Reckon(std::int64_t{ref.compressed} - static_cast<std::int64_t>(planned));
  };
  for (int wrong = 0;;) {
    bool ranged = Ranged(plan, chunk);
    const std::size_t planned =
        ranged ? plan.ranges.at(chunk).to - plan.ranges.at(chunk).from : ref.compressed;
    TChunkWriter::TTake took = TChunkWriter::TTake::Undecodable;
    frame.clear();
    if (ranged && planned == 0) {
      took = writer.TakeRanged(plan, chunk, {});
    } else {
      if (!FStore.Wants(chunk) && !Want(plan, chunk)) return TFile::Fallback;
      // What was asked for decides what the answer is, not what would be asked now.
      ranged = FRangeAsked.erase(chunk) > 0;
      const RequestResult result = FStore.Take(chunk, frame);
      if (result.Stopped()) return TFile::Stopped;
      if (!result.Ok()) {
        Reckon(static_cast<std::int64_t>(frame.size()));
        if (result.Transient() && ++failures <= RetryCount) {
          if (!WaitBeforeRetry(FRun, RetryDelay(failures, result.retryAfter))) return TFile::Stopped;
          continue;
        }
        if (!ranged) return TFile::Fallback;
        // A host that will not send this range may still send the chunk; one that refuses
        // ranges outright sends whole chunks from now on.
        if (!result.Transient()) FNoRanges = true;
        wholeAfterRange(planned);
        continue;
      }
      if (ranged && result.status != 206) {
        // The whole chunk came for its range: it is taken as it is.
        ranged = false;
        wholeAfterRange(planned);
      }
      took = ranged ? writer.TakeRanged(plan, chunk, frame) : writer.TakeFetched(plan, chunk, frame);
    }
    if (ranged && took != TChunkWriter::TTake::Written && took != TChunkWriter::TTake::Refused) {
      // The old copy no longer holds its blocks, or the range was not the chunk's: the whole chunk.
      Reckon(static_cast<std::int64_t>(frame.size()));
      wholeAfterRange(planned);
      continue;
    }
    switch (took) {
      case TChunkWriter::TTake::Written:
        return TFile::Installed;
      case TChunkWriter::TTake::WrongDigest:
        Reckon(static_cast<std::int64_t>(frame.size()));
        if (++wrong < DigestTries) continue;
        return TFile::Fallback;
      case TChunkWriter::TTake::Refused:
        if (const int error = writer.TakeWriteError(); error > 0) return WriteFailed(entry, plan, error);
        return TFile::Fallback;
      case TChunkWriter::TTake::Undecodable:
        return TFile::Fallback;
    }
  }
}

TChunkPatcher::TFile TChunkPatcher::PatchFile(const File& entry, const ChunkPlan& plan, bool checked) {
  FFileArrived = 0;
  FFileMax = plan.FetchBytes();
  FGrownAhead = 0;
  FWhole.clear();
  FRangeAsked.clear();
  ReportPatchStart(FRun, entry, FFileMax, !plan.local.empty());
  TChunkWriter writer(FRun.launcherFolder, FRun.ChecksSignatures());
  if (const int error = writer.Open(entry, plan); error != 0)
    return error > 0 ? WriteFailed(entry, plan, error) : TFile::Fallback;
  std::size_t next = 0;
  for (std::size_t chunk = plan.keptChunks; chunk < plan.index.chunks.size(); ++chunk) {
    if (FRun.StopRequested()) return TFile::Stopped;
    WantAhead(plan, chunk, next);
    if (!plan.Fetches(chunk)) {
      if (writer.CopyLocal(plan, chunk, checked)) continue;
      if (const int error = writer.TakeWriteError(); error > 0) return WriteFailed(entry, plan, error);
      // An old copy cut short or changed since it was cut: then the chunk comes from the store.
      Reckon(plan.index.chunks[chunk].compressed);
    }
    if (const TFile got = FetchChunk(entry, plan, chunk, writer); got != TFile::Installed) return got;
  }
  if (!writer.Verify()) return TFile::Mismatch;
  switch (writer.Settle(*FRun.dialogs, FRun.syncEachFile)) {
    case TPayload::TSettled::Installed:
      return TFile::Installed;
    case TPayload::TSettled::Failed:
      return TFile::Failed;
    case TPayload::TSettled::Mismatch:
    case TPayload::TSettled::Damaged:
      break;
  }
  return TFile::Fallback;
}

void TChunkPatcher::FallBack(const File& entry, const ChunkPlan& plan) {
  FStore.DropAll();
  std::error_code ec;
  std::filesystem::remove(plan.partial, ec);
  FRun.totalSize += entry.size;
  FRun.progress.SetTotalMax(FRun.totalSize);
}

TChunkPatcher::TOutcome TChunkPatcher::Patch(FileList& list) {
  std::set<std::size_t> installed;
  FShowing = true;
  TOutcome outcome = TOutcome::Done;
  for (ChunkPlan& plan : FPlans) {
    const File& entry = list[plan.entry];
    TFile done = PatchFile(entry, plan, false);
    if (done == TFile::Mismatch && !plan.local.empty()) {
      // The old copy changed while the file was made from it (the player's tools, another
      // program): once more with every copied chunk checked, the ones that changed fetched, and
      // what was written right kept. Cheaper than the payload, and the one way when there is none.
      FStore.DropAll();
      if (!PlanChunks(plan, [this] { return FRun.StopRequested(); })) {
        done = TFile::Stopped;
      } else {
        Reckon(plan.FetchBytes());
        done = PatchFile(entry, plan, true);
      }
    }
    if (done == TFile::Installed) {
      installed.insert(plan.entry);
      continue;
    }
    FStore.DropAll();
    if (done == TFile::Fallback || done == TFile::Mismatch) {
      FallBack(entry, plan);
      continue;
    }
    outcome = done == TFile::Stopped ? TOutcome::Stopped : TOutcome::Failed;
    break;
  }
  FShowing = false;
  std::size_t at = 0;
  std::erase_if(list, [&](const File&) { return installed.contains(at++); });
  return outcome;
}

}  // namespace gatehouse
