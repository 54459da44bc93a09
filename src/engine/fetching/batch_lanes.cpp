#include "engine/fetching/batch_lanes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/text.h"
#include "engine/base/job_pool.h"
#include "engine/fetching/request.h"
#include "engine/installing/payload_writer.h"
#include "engine/payload/payload.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"

namespace gatehouse {

// What a decoding thread reuses from payload to payload: nothing, the payload object has it all.
struct TLaneContext {};

// One payload, gathered whole: decoded into its temporary on a decoding thread, then settled by
// the libcurl thread.
struct TLaneJob {
  enum class TOutcome { Verified, Failed };

  std::size_t index = 0;
  const File* entry = nullptr;
  std::filesystem::path target;
  std::string bytes;
  std::atomic<bool> cancelled{false};
  TOutcome outcome = TOutcome::Failed;
  TPayload payload{TPayload::TDecoding::Serial};  // its file, when Verified
  bool done = false;                              // the pool's

  void Run(TLaneContext&) {
    try {
      outcome = Decode();
    } catch (...) {
      outcome = TOutcome::Failed;
    }
    if (outcome != TOutcome::Verified) payload.Discard();
  }

 private:
  // Failed stands for everything the serial writer must look at again: it then gives the box and
  // the code these bytes deserve. A digest that differs is Verified: settling tells it.
  TOutcome Decode() {
    if (cancelled || payload.Open(*entry, index, target) != 0) return TOutcome::Failed;
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
      if (cancelled) return TOutcome::Failed;
      std::size_t taken = 0;
      const int result = payload.Feed(in, left, taken);
      in += taken;
      left -= taken;
      // Every byte taken and no end: the stream runs past its stated size.
      if (result != BZ_STREAM_END) return TOutcome::Failed;
      if (left == 0) break;
      // The payload's bytes after a stream's end begin its next stream (pbzip2 writes several).
      payload.NextStream();
    }
    return payload.Verify() == TPayload::TVerdict::Unreadable ? TOutcome::Failed : TOutcome::Verified;
  }
};

namespace {

// The serial writer's test at a payload's start: "BZh" and a block size of 1 to 9.
bool BeginsPayload(const std::string& bytes) {
  static constexpr char Magic[] = "BZh";
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i) {
    if (i < 3 ? bytes[i] != Magic[i] : (bytes[i] < '1' || bytes[i] > '9')) return false;
  }
  return true;
}

bool TakeSerial(TRunState& run, const char* data, std::size_t size) {
  return FileWriteCallback(const_cast<char*>(data), 1, size, &run) == size;
}

}  // namespace

TBatchLanes::TBatchLanes(TRunState& run, unsigned threads, std::int64_t payloadLimit)
    : FRun(run),
      FThreads(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
      FPayloadLimit(payloadLimit) {}

TBatchLanes::~TBatchLanes() {
  Drop();
}

TJobPool<TLaneJob, TLaneContext>& TBatchLanes::Pool() {
  if (!FPool) FPool = std::make_unique<TJobPool<TLaneJob, TLaneContext>>(FThreads);
  return *FPool;
}

std::size_t TBatchLanes::WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& lanes = *static_cast<TBatchLanes*>(userdata);
  TRunState& run = lanes.FRun;
  if (!AnswerWanted(run.answering)) return 0;  // not the payloads: PerformRequest names the status
  Throttle(run, size * count);
  try {
    return lanes.Take(data, size * count);
  } catch (const std::exception& error) {
    lanes.Drop();
    lanes.FSerialOnly = true;
    run.payload.Discard();
    try {
      run.dialogs->MessageBox(Utf8ToUtf16(error.what()), u"Error", TMsgIcon::Error);
    } catch (...) {
    }
  } catch (...) {
    lanes.Drop();
    lanes.FSerialOnly = true;
    run.payload.Discard();
  }
  return 0;
}

bool TBatchLanes::PastRequest(std::size_t index) const {
  return index >= FRun.requestEnd || index >= FRun.files->size() || (*FRun.files)[index].IsSentinel();
}

bool TBatchLanes::SerialBegun() const {
  return FRun.current == FNext && FRun.payload.Decoding() && FRun.payload.CompressedIn() > 0;
}

bool TBatchLanes::TakesSerially() const {
  if (PastRequest(FNext) || FRun.received == 0 || SerialBegun()) return true;
  const std::int64_t size = (*FRun.files)[FNext].size;
  return size <= 0 || size > FPayloadLimit;
}

std::size_t TBatchLanes::Take(const char* data, std::size_t size) {
  if (!FBegun) {
    FBegun = true;
    FSerialOnly = false;
    FNext = FRun.current;
  }
  const char* in = data;
  std::size_t left = size;
  bool gathered = false;  // the last bytes went to the lanes, which then report them
  while (left > 0) {
    if (FSerialOnly) return TakeSerial(FRun, in, left) ? size : 0;
    const bool serially = TakesSerially();
    // Finished payloads are settled as they come; all of them before the serial writer goes on,
    // and the oldest while the next payload would not fit into what may be in flight.
    std::size_t keep = FJobs.size();
    if (serially) {
      keep = 0;
    } else if (FGather.empty()) {
      std::int64_t held = FHeld;
      const std::int64_t incoming = (*FRun.files)[FNext].size;
      for (auto job = FJobs.begin(); keep > 0 && (keep >= MaxJobs || held + incoming > MaxHeldBytes); ++job) {
        held -= static_cast<std::int64_t>((*job)->bytes.size());
        --keep;
      }
    }
    const TSettled settled = SettleJobs(keep);
    if (settled == TSettled::Aborted) return 0;
    if (settled == TSettled::Failed) return ReplaySerially(in, left) ? size : 0;

    if (serially) {
      if (!FeedSerially(in, left)) return 0;
      gathered = false;
      continue;
    }
    if (!Gather(in, left)) {
      // Not a bzip2 stream where a payload should begin: the serial writer says so, once all
      // before it is settled.
      if (SettleJobs(0) == TSettled::Aborted) return 0;
      return ReplaySerially(in, left) ? size : 0;
    }
    gathered = true;
  }
  if (gathered) ReportChunk(FRun, static_cast<std::int64_t>(FGather.size()));
  return size;
}

bool TBatchLanes::FeedSerially(const char*& data, std::size_t& left) {
  std::size_t n = left;
  if (!PastRequest(FNext)) {
    // Up to the payload's stated end; one byte past it when it has not ended there, so that the
    // serial writer sees it run on.
    const std::int64_t begun = SerialBegun() ? FRun.payload.CompressedIn() : 0;
    const std::int64_t rest = std::max<std::int64_t>((*FRun.files)[FNext].size - begun, 1);
    n = static_cast<std::size_t>(std::min<std::int64_t>(rest, static_cast<std::int64_t>(left)));
  }
  if (!TakeSerial(FRun, data, n)) return false;
  data += n;
  left -= n;
  FNext = std::max(FNext, FRun.current);
  return true;
}

bool TBatchLanes::Gather(const char*& data, std::size_t& left) {
  const File& entry = (*FRun.files)[FNext];
  if (FGather.empty()) {
    // The serial writer opens the next target as soon as a payload ends; the lanes make their own.
    if (FRun.current == FNext) {
      FRun.payload.Discard();
      SetNextFile(FRun, entry);
    }
    FGather.reserve(static_cast<std::size_t>(entry.size));
  }
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
      entry.size - static_cast<std::int64_t>(FGather.size()), static_cast<std::int64_t>(left)));
  FGather.append(data, n);
  data += n;
  left -= n;
  FHeld += static_cast<std::int64_t>(n);
  FRun.received += static_cast<std::int64_t>(n);
  if (!BeginsPayload(FGather)) return false;
  if (static_cast<std::int64_t>(FGather.size()) == entry.size) Submit();
  return true;
}

void TBatchLanes::Submit() {
  const FileList& list = *FRun.files;
  auto job = std::make_shared<TLaneJob>();
  job->index = FNext;
  job->entry = &list[FNext];
  job->target = FRun.PathOf(list[FNext].path);
  job->payload.SetRoot(FRun.launcherFolder);
  job->payload.SetChecksSha256(FRun.ChecksSignatures());
  job->bytes = std::move(FGather);
  FGather.clear();
  Pool().Submit(job);
  FJobs.push_back(std::move(job));
  FNext = EntryAfter(list, FNext);
  if (!PastRequest(FNext)) SetNextFile(FRun, list[FNext]);
}

TBatchLanes::TSettled TBatchLanes::SettleJobs(std::size_t keep) {
  while (!FJobs.empty()) {
    TLaneJob& job = *FJobs.front();
    if (FJobs.size() > keep) {
      Pool().Wait(job);
    } else if (!Pool().Done(job)) {
      break;
    }
    if (job.outcome == TLaneJob::TOutcome::Failed) return TSettled::Failed;
    const std::shared_ptr<TLaneJob> settled = std::move(FJobs.front());
    FJobs.pop_front();
    FHeld -= static_cast<std::int64_t>(settled->bytes.size());
    if (!SettlePayload(FRun, settled->payload)) {
      // Moving the file into place failed (its box is shown): the request ends here.
      Drop();
      FSerialOnly = true;
      return TSettled::Aborted;
    }
    FRun.current = EntryAfter(*FRun.files, settled->index);
    ++FSettled;
  }
  return TSettled::Fine;
}

bool TBatchLanes::ReplaySerially(const char* rest, std::size_t size) {
  // The serial writer takes over at the first payload held (run.current), deciding about it and
  // everything after it as if it had taken each byte itself.
  for (const auto& job : FJobs) job->cancelled = true;
  for (const auto& job : FJobs) Pool().Wait(*job);
  std::vector<std::string> held;
  for (const auto& job : FJobs) held.push_back(std::move(job->bytes));
  held.push_back(std::move(FGather));
  Drop();
  FSerialOnly = true;
  // The held bytes were counted as they arrived; the serial writer counts them again as it takes
  // them, one piece at a time so that the bars never step back.
  std::int64_t counted = 0;
  for (const std::string& bytes : held) counted += static_cast<std::int64_t>(bytes.size());
  for (const std::string& bytes : held) {
    FRun.received -= static_cast<std::int64_t>(bytes.size());
    counted -= static_cast<std::int64_t>(bytes.size());
    if (!bytes.empty() && !TakeSerial(FRun, bytes.data(), bytes.size())) {
      FRun.received -= counted;
      return false;
    }
  }
  return size == 0 || TakeSerial(FRun, rest, size);
}

bool TBatchLanes::Settle() {
  if (!FBegun) return true;
  bool ok = true;
  if (FRun.StopRequested()) {
    // The player is leaving: what is decoded but not settled is dropped rather than waited for.
    Drop();
  } else if (!FSerialOnly) {
    const TSettled settled = SettleJobs(0);
    if (settled == TSettled::Aborted) {
      ok = false;
    } else if (settled == TSettled::Failed || !FGather.empty()) {
      // A failed payload, or the one the answer was cut in: the serial writer's from here on.
      ok = ReplaySerially(nullptr, 0);
    }
  }
  FBegun = false;
  FSerialOnly = false;
  return ok;
}

void TBatchLanes::Drop() {
  for (const auto& job : FJobs) job->cancelled = true;
  for (const auto& job : FJobs) {
    Pool().Wait(*job);
    // Here rather than with the job, which a decoding thread may still hold for a moment.
    job->payload.Discard();
  }
  FJobs.clear();
  FGather.clear();
  FHeld = 0;
}

}  // namespace gatehouse
