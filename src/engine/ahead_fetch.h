#pragma once
// Large payloads fetched ahead of their turn over connections of their own, so that a fetch list
// of several large files keeps more than one connection busy.
//
// An ahead request writes only the compressed bytes, into the payload's kept file (TKeptPayload),
// exactly as a run cut short would have left them. When the writer reaches the payload, TakeOver
// ends that request and the writer goes on as with bytes an earlier run kept: it replays them and
// asks for the rest with Range and If-Range, or installs the payload without a request when every
// byte is there. So a cut, a stop or kill -9 leaves each connection's bytes for the next run, and a
// file changed on the server meanwhile is caught by If-Range and the digests as before.
//
// Nothing is fetched ahead from a server that gives no validator (ETag or Last-Modified): its bytes
// could not be kept. An ahead request that fails is simply left; the writer's own request for the
// payload then has the retries, mirrors and messages.
//
// Threads: the requests run on a thread of their own; the members are called from the run's worker
// thread. That thread reads the run's connection settings only, which stand during a transfer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "engine/curl_handle.h"

namespace gatehouse {

class TRunState;

// A payload to fetch ahead: its entry (at index in the fetch list), target and address.
struct AheadPayload {
  std::size_t index = 0;
  File entry;
  std::filesystem::path target;
  std::string url;
};

class TAheadFetcher {
 public:
  // Up to slots requests at once, each receiving at most rate bytes a second (0: no limit); bytes
  // received are added to received. No thread is started for 0 slots.
  TAheadFetcher(const TRunState& run, std::size_t slots, std::int64_t rate,
                std::atomic<std::int64_t>& received);
  ~TAheadFetcher();  // ends the requests, leaving what they received in the kept files
  TAheadFetcher(const TAheadFetcher&) = delete;
  TAheadFetcher& operator=(const TAheadFetcher&) = delete;

  std::size_t Slots() const { return FSlots; }

  // The payloads to fetch next, nearest first; they replace those wanted before that have not
  // begun. Each is fetched at most once.
  void Want(std::vector<AheadPayload> payloads);
  // Ends the request for index, if there is one, and returns once its kept file is closed: from
  // here on the writer has it. Nothing is fetched ahead for it any more.
  void TakeOver(std::size_t index);

 private:
  struct TRequest;
  void Work();
  bool Start(TRequest& request);
  void Finish(TRequest& request);
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* request);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* request);

  const TRunState& FRun;
  const std::size_t FSlots;
  const std::int64_t FRate;
  std::atomic<std::int64_t>& FReceived;

  TCurlMulti FMulti;  // the thread's; others only wake it (curl_multi_wakeup)

  std::mutex FLock;  // guards what follows, up to the thread
  std::condition_variable FChanged;
  std::vector<AheadPayload> FWanted;
  std::set<std::size_t> FDone;         // begun, taken over or given up: never fetched again
  std::optional<std::size_t> FTaking;  // the index TakeOver waits for
  bool FStopping = false;
  bool FEnded = false;        // the thread has ended its requests and returned
  bool FNoValidator = false;  // the server gave none: nothing more is fetched ahead

  std::thread FThread;
};

}  // namespace gatehouse
