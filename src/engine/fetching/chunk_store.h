#pragma once
// Plain GETs of the chunk store beside files.xml (chunk indexes and chunks), never through
// download.php: several at once over reused connections, HTTP/2 streams of one connection where the
// host offers HTTP/2, up to the player's connections over HTTP/1.1 otherwise. Each answer is held
// whole, but never past the bound its asker gives, so a few in flight cost a few chunks of memory.
// The answers are taken in whatever order the asker wants them.
//
// Threads: the run's worker thread; libcurl calls the callbacks on it, within Take.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/fetching/request.h"
#include "engine/state/curl_handle.h"

namespace gatehouse {

class TRunState;

class TChunkStore {
 public:
  // Each body byte that arrives, counted off the network (after the run's bandwidth limit).
  using TArrived = std::function<void(std::size_t bytes)>;

  TChunkStore(TRunState& run, TArrived arrived);
  ~TChunkStore();
  TChunkStore(const TChunkStore&) = delete;
  TChunkStore& operator=(const TChunkStore&) = delete;

  // Requests worth keeping in flight: one per connection until the host is seen to multiplex.
  std::size_t Window() const { return FWindow; }
  std::size_t InFlight() const { return FRequests.size(); }
  bool Wants(std::uint64_t key) const { return FRequests.contains(key); }

  // Starts a GET of update_url + path under key; an answer longer than limit bytes fails it (a
  // write error) before more is held. With range ("first-last", bytes counted from 0) only those
  // bytes are asked for: a 206 answer is bounded by the range's length, and a host that sends the
  // whole file instead (200) is taken at its word, within limit (the result's status tells which).
  // False when the request could not be made.
  bool Want(std::uint64_t key, const std::string& path, std::size_t limit, const std::string& range = {});
  // Waits for the answer of a key wanted before and hands its body over; the key is then free.
  RequestResult Take(std::uint64_t key, std::vector<std::uint8_t>& body);
  // Ends every request under way.
  void DropAll();

 private:
  struct TRequest;
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata);

  TRunState& FRun;
  TArrived FArrived;
  TCurlMulti FMulti;
  std::size_t FWindow = 1;
  bool FSerial = false;  // an answer came over HTTP/1.x
  std::map<std::uint64_t, std::unique_ptr<TRequest>> FRequests;
};

}  // namespace gatehouse
