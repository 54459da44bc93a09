#pragma once
// The payloads of a batch answer decoded side by side.
//
// A batch answer is payloads back to back whose compressed sizes the manifest gives, so it can be
// split without decoding. Each small payload is gathered whole on the libcurl thread and handed to
// a pool of one thread per core, which creates its temporary, decodes it, digests it and writes it.
// The libcurl thread settles the finished payloads strictly in list order: it shows their boxes,
// counts their mismatches and moves them into place, so the player sees what the serial payload
// writer (engine/installing/payload_writer.h) shows, and nothing after a failing payload is installed.
//
// What the lanes cannot vouch for goes through the serial writer, which then decides as it always
// does: the transfer's first payload (its data opens the file-start report), a payload an earlier
// request began, a large payload, and, from the first payload that does not decode to exactly its
// stated size (not bzip2, corrupt, ending early or running late, refused by the disk), every byte
// of the rest of the request. When a request ends, the payload it was cut in is handed to the
// serial writer, which then holds it as if it had taken each byte itself: a ranged continuation, a
// restart or a retry picks it up unchanged.
//
// Memory is bounded: at most MaxJobs payloads and MaxHeldBytes compressed bytes are in flight, and
// the libcurl thread waits for the oldest when either is reached.
//
// Threads: everything but the decoding runs on the run's worker thread, where libcurl calls the
// write callback. Destroying the lanes drops what they have not settled; no temporary stays.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace gatehouse {

class TRunState;
struct TLaneJob;
struct TLaneContext;
template <class TJob, class TContext>
class TJobPool;

class TBatchLanes {
 public:
  // Payloads larger than this go through the serial writer, which decodes their blocks on every
  // core by itself.
  static constexpr std::int64_t LanePayloadLimit = std::int64_t{1} << 20;
  static constexpr std::size_t MaxJobs = 64;
  static constexpr std::int64_t MaxHeldBytes = std::int64_t{8} << 20;

  // threads: decoding threads, 0 for one per core; payloadLimit: the largest payload the lanes take.
  explicit TBatchLanes(TRunState& run, unsigned threads = 0, std::int64_t payloadLimit = LanePayloadLimit);
  ~TBatchLanes();
  TBatchLanes(const TBatchLanes&) = delete;
  TBatchLanes& operator=(const TBatchLanes&) = delete;

  // libcurl's CURLOPT_WRITEFUNCTION of a batch request, with the lanes as CURLOPT_WRITEDATA.
  // Returns size * count, or 0 to abort the request; no exception leaves it.
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* lanes);

  // The request has ended: waits for the payloads in flight, settles them in order and hands the
  // one the answer was cut in to the serial writer. False when that failed the request, as a
  // refused chunk would have (the boxes are shown). When the run was asked to stop, what is not
  // settled yet is dropped instead.
  bool Settle();

  // Payloads the lanes decoded and settled so far, beside those the serial writer took.
  std::size_t Settled() const { return FSettled; }

 private:
  enum class TSettled { Fine, Failed, Aborted };

  std::size_t Take(const char* data, std::size_t size);
  bool TakesSerially() const;
  bool SerialBegun() const;
  bool PastRequest(std::size_t index) const;
  bool FeedSerially(const char*& data, std::size_t& left);
  bool Gather(const char*& data, std::size_t& left);
  void Submit();
  TSettled SettleJobs(std::size_t keep);
  bool ReplaySerially(const char* rest, std::size_t size);
  void Drop();
  TJobPool<TLaneJob, TLaneContext>& Pool();

  TRunState& FRun;
  unsigned FThreads;
  std::int64_t FPayloadLimit;
  std::unique_ptr<TJobPool<TLaneJob, TLaneContext>> FPool;
  std::deque<std::shared_ptr<TLaneJob>> FJobs;  // in list order, from run.current on
  std::size_t FSettled = 0;
  std::int64_t FHeld = 0;    // compressed bytes of FJobs and FGather
  std::size_t FNext = 0;     // the entry whose bytes come next
  std::string FGather;       // what has arrived of FNext's payload
  bool FBegun = false;       // the running request has delivered bytes
  bool FSerialOnly = false;  // the rest of the request goes to the serial writer
};

}  // namespace gatehouse
