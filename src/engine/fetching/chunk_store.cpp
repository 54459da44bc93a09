#include "engine/fetching/chunk_store.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/player_settings.h"
#include "core/text.h"
#include "engine/fetching/entry_requests.h"
#include "engine/state/run_state.h"

namespace gatehouse {
namespace {

// Requests in flight at once over a host's HTTP/2 streams.
constexpr std::size_t StreamWindow = 8;

}  // namespace

struct TChunkStore::TRequest {
  TChunkStore* store = nullptr;
  std::string url;
  std::size_t limit = 0;       // of a whole answer (200)
  std::size_t rangeLimit = 0;  // of a range's answer (206); 0: no range asked for
  std::vector<std::uint8_t> body;
  TCurlHandle handle;
  bool done = false;
  CURLcode code = CURLE_OK;
  // libcurl's words for this request's failure: several are in flight at once.
  std::array<char, CURL_ERROR_SIZE> error{};
};

TChunkStore::TChunkStore(TRunState& run, TArrived arrived)
    : FRun(run), FArrived(std::move(arrived)), FMulti(curl_multi_init()) {
  const int connections = std::clamp(run.player.connections, 1, MaxConnections);
  FWindow = static_cast<std::size_t>(connections);
  if (!FMulti) return;
  curl_multi_setopt(FMulti.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(FMulti.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
}

TChunkStore::~TChunkStore() {
  DropAll();
}

void TChunkStore::DropAll() {
  for (auto& [key, request] : FRequests) curl_multi_remove_handle(FMulti.get(), request->handle.get());
  FRequests.clear();
}

// libcurl's CURLOPT_WRITEFUNCTION: the body of a 200, within its bound, under the bandwidth limit.
std::size_t TChunkStore::WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& request = *static_cast<TRequest*>(userdata);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // A range is bounded by its own length; a host that sends the whole file instead (200) by the
  // file's.
  const std::size_t limit = status == 206 && request.rangeLimit > 0 ? request.rangeLimit : request.limit;
  if (!AnswerWanted(request.handle.get()) || length > limit - request.body.size()) return 0;
  TChunkStore& store = *request.store;
  Throttle(store.FRun, length);
  // Grown by doubling as usual, but never past the bound: an answer that ends early costs no more
  // than it brought, and one that runs on costs the bound at most.
  std::vector<std::uint8_t>& body = request.body;
  if (body.capacity() - body.size() < length)
    body.reserve(std::min(limit, std::max(body.size() + length, 2 * body.capacity())));
  body.insert(body.end(), data, data + length);
  if (store.FArrived) store.FArrived(length);
  return length;
}

bool TChunkStore::Want(std::uint64_t key, const std::string& path, std::size_t limit,
                       const std::string& range) {
  if (!FMulti || FRequests.contains(key)) return false;
  auto request = std::make_unique<TRequest>();
  request->store = this;
  request->url = Utf16ToUtf8(FRun.update_url) + path;
  request->limit = limit;
  if (!range.empty()) {
    const std::size_t dash = range.find('-');
    request->rangeLimit = static_cast<std::size_t>(std::stoull(range.substr(dash + 1)) -
                                                   std::stoull(range.substr(0, dash)) + 1);
  }
  request->handle = NewCurlHandle();
  if (!request->handle) return false;
  CURL* handle = request->handle.get();
  SetRequestOptions(handle, FRun);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->error.data());
  SetAddress(handle, request->url);
  if (!range.empty()) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TChunkStore::WriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, request.get());
  // Until the host is known not to multiplex, a request waits for the connection being made
  // rather than opening another.
  curl_easy_setopt(handle, CURLOPT_PIPEWAIT, FSerial ? 0L : 1L);
  if (curl_multi_add_handle(FMulti.get(), handle) != CURLM_OK) return false;
  FRequests.emplace(key, std::move(request));
  return true;
}

RequestResult TChunkStore::Take(std::uint64_t key, std::vector<std::uint8_t>& body) {
  const auto found = FRequests.find(key);
  if (found == FRequests.end()) {
    RequestResult none;
    none.code = CURLE_FAILED_INIT;
    return none;
  }
  TRequest& request = *found->second;
  while (!request.done) {
    if (FRun.StopRequested()) return StoppedResult();
    int running = 0;
    if (curl_multi_perform(FMulti.get(), &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(FMulti.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (auto& [k, r] : FRequests)
        if (r->handle.get() == message->easy_handle) {
          r->done = true;
          r->code = message->data.result;
          long version = CURL_HTTP_VERSION_NONE;
          curl_easy_getinfo(r->handle.get(), CURLINFO_HTTP_VERSION, &version);
          if (version >= CURL_HTTP_VERSION_2_0)
            FWindow = StreamWindow;
          else if (version != CURL_HTTP_VERSION_NONE)
            FSerial = true;
        }
    }
    if (!request.done) curl_multi_poll(FMulti.get(), nullptr, 0, 100, nullptr);
  }
  RequestResult result =
      ResultOf(request.handle.get(), request.done ? request.code : CURLE_FAILED_INIT, request.url);
  result.reason = request.error.data();
  if (result.code == CURLE_ABORTED_BY_CALLBACK || FRun.StopRequested()) result = StoppedResult();
  body = std::move(request.body);
  curl_multi_remove_handle(FMulti.get(), request.handle.get());
  FRequests.erase(found);
  return result;
}

}  // namespace gatehouse
