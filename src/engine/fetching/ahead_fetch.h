#pragma once
// The large payloads of a fetch list fetched over several connections at once, so that more than
// one connection stays busy while the writer decodes.
//
// Each request writes the compressed bytes into the payload's kept file (TKeptPayload), exactly as
// a run cut short would have left them. For a payload fetched from its first byte, a thread of its
// own decodes them as they arrive into the kept output with its marks (TPayload), so that payloads
// arriving together decode side by side. The writer takes the kept files in list order once their requests
// have ended, like payloads an earlier run kept: it goes on from the last mark, which for a payload
// decoded here is its end, so only the digests remain; a request that continues an earlier run's
// bytes only keeps them, and the writer decodes them as they arrive (Await). Every byte there, the
// payload is installed; some missing (a request failed), the writer asks for the rest itself with
// Range and If-Range, with its retries, mirrors and messages. Nothing decoded here is trusted: the
// writer digests the whole output, and a payload that did not decode is decoded again by it from
// its last good mark, with the boxes that deserves. So a cut, a stop or kill -9 leaves each connection's
// bytes for the next run, and a file changed on the server meanwhile is caught by If-Range and the digests as
// before.
//
// Nothing is fetched from a server that gives no validator (ETag or Last-Modified): its bytes could
// not be kept, and the writer fetches every payload itself.
//
// Threads: the requests run on a thread of their own, and each payload decoded here on one more;
// the members are called from the run's worker thread. Those threads read the run's connection
// settings, which stand during a transfer, and its stop request: a stop ends every request and
// decoding here at once, whether or not the writer has noticed it yet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "engine/state/curl_handle.h"
#include "engine/state/rate_limit.h"

namespace gatehouse {

class TRunState;

// A payload to fetch: its entry (at index in the fetch list), target and address.
struct AheadPayload {
  std::size_t index = 0;
  File entry;
  std::filesystem::path target;
  std::string url;
};

// How far a payload's request has come.
struct AheadProgress {
  std::int64_t kept = 0;  // compressed bytes in the kept file, this request's and any before
  bool ended = false;     // the request is over, whether or not every byte came
  bool decodes = false;   // the request decodes its bytes itself: its output is its own until it ends
};

class TAheadFetcher {
 public:
  // Up to slots connections at once, each with a share of rate bytes a second of the bandwidth
  // limit (0: no limit), which the run's limit holds for them all together: its own requests, and
  // the writer's for a payload whose request here ended short, until the writer has moved past it
  // (Want). Bytes received are added to received. No thread for 0 slots.
  TAheadFetcher(const TRunState& run, std::size_t slots, std::int64_t rate, TRateLimit& limit,
                std::atomic<std::int64_t>& received);
  ~TAheadFetcher();  // ends the requests, leaving what they received in the kept files
  TAheadFetcher(const TAheadFetcher&) = delete;
  TAheadFetcher& operator=(const TAheadFetcher&) = delete;

  // The payloads to fetch, nearest first; they replace those wanted before that have not begun.
  // Each is fetched at most once.
  void Want(std::vector<AheadPayload> payloads);
  // Waits until the kept file of index holds more than `beyond` bytes, or its request has ended,
  // or wait has passed. Nothing when index is not fetched here: not wanted, not begun and never to
  // be (a server without validators), or ended before its kept file had a byte.
  std::optional<AheadProgress> Await(std::size_t index, std::int64_t beyond, std::chrono::milliseconds wait);
  // Ends the request for index if it still runs, and returns once its kept file is closed: from
  // here on the writer alone has the file. Nothing is fetched for index any more.
  void Drop(std::size_t index);

 private:
  struct TRequest;
  void Work();
  bool Start(TRequest& request);
  // cutShort: the writer fetches what is missing itself.
  void Finish(TRequest& request, bool cutShort);
  void Publish(std::size_t index, const AheadProgress& progress);
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* request);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* request);
  struct TFollower;
  // Starts decoding a payload begun here beside its request; Following while it runs. Lock held
  // for Following.
  void Follow(const AheadPayload& payload);
  void Decode(TFollower& follower, const AheadPayload& payload);
  bool Following(std::size_t index) const;
  // What the writer sees of a begun payload. Lock held.
  AheadProgress Progress(std::size_t index) const;
  // Waits while the run is over its bandwidth limit, unless the fetcher is stopping or dropping.
  void Throttle(std::size_t bytes);

  const TRunState& FRun;
  const std::size_t FSlots;
  const std::int64_t FRate;
  TRateLimit& FLimit;
  std::atomic<std::int64_t>& FReceived;
  TCurlMulti FMulti;  // the thread's; others only wake it (curl_multi_wakeup)

  std::mutex FLock;  // guards what follows, up to the thread
  std::condition_variable FChanged;
  std::vector<AheadPayload> FWanted;
  std::map<std::size_t, AheadProgress> FBegun;  // every payload a request was started for
  std::set<std::size_t> FReserved;              // ended short: the writer fetches the rest itself
  bool FStopping = false;
  bool FEnded = false;                   // the thread has ended its requests and returned
  bool FNoValidator = false;             // the server gave none: nothing more is fetched here
  std::optional<std::size_t> FDropping;  // the index Drop waits for
  std::map<std::size_t, std::unique_ptr<TFollower>> FFollowers;

  std::thread FThread;
};

}  // namespace gatehouse
