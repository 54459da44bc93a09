#include "engine/fetching/chunk_store.h"

#include <algorithm>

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
  std::size_t limit = 0;
  bool ranged = false;
  std::vector<std::uint8_t> body;
  TCurlHandle handle;
  bool done = false;
  CURLcode code = CURLE_OK;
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
  if (!AnswerWanted(request.handle.get()) || length > request.limit - request.body.size()) return 0;
  if (request.ranged) {
    long status = 0;
    curl_easy_getinfo(request.handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 206) return 0;
  }
  TChunkStore& store = *request.store;
  Throttle(store.FRun, length);
  request.body.insert(request.body.end(), data, data + length);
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
  request->ranged = !range.empty();
  request->handle = NewCurlHandle();
  if (!request->handle) return false;
  CURL* handle = request->handle.get();
  SetRequestOptions(handle, FRun);
  SetAddress(handle, request->url);
  if (request->ranged) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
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
  if (result.code == CURLE_ABORTED_BY_CALLBACK || FRun.StopRequested()) result = StoppedResult();
  body = std::move(request.body);
  curl_multi_remove_handle(FMulti.get(), request.handle.get());
  FRequests.erase(found);
  return result;
}

}  // namespace gatehouse
