#include "engine/fetching/entry_requests.h"

#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "core/text.h"
#include "engine/base/conversions.h"
#include "engine/fetching/ahead_fetch.h"
#include "engine/fetching/batch_lanes.h"
#include "engine/installing/payload_writer.h"
#include "engine/state/curl_handle.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"

namespace gatehouse {

std::string PercentEncode(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += Hex[b >> 4];
      out += Hex[b & 15];
    }
  }
  return out;
}

std::string EncodedEntryUrl(const TRunState& run, std::u16string_view path) {
  std::u16string slashed(path);
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  return Utf16ToUtf8(run.update_url) + PercentEncode(ToUtf8(slashed, run.dialogs)) + ".bz2";
}

std::string EntryUrl(const TRunState& run, std::u16string_view path) {
  const std::string joined = EncodedEntryUrl(run, path);
  std::string url;
  url.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined.compare(i, 3, "%2F") == 0) {
      url += '/';
      i += 2;
    } else {
      url += joined[i];
    }
  }
  return url;
}

namespace {

// libcurl's CURLOPT_WRITEFUNCTION of a payload request: the payload writer, given only the body
// of an answer that is the payload, under the run's bandwidth limit.
std::size_t PayloadWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  if (!AnswerWanted(run.answering)) return 0;
  Throttle(run, size * count);
  return FileWriteCallback(data, size, count, userdata);
}

}  // namespace

void SetPayloadOptions(CURL* handle, TRunState& run) {
  SetRequestOptions(handle, run);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &PayloadWriteCallback);
}

RequestResult Perform(TRunState& run, CURL* handle, const std::string& url, std::size_t end,
                      TBatchLanes* lanes) {
  run.requestEnd = end;
  run.bzResult = BZ_OK;
  RequestResult result = PerformRequest(run, handle, url);
  if (lanes != nullptr && !lanes->Settle() && !result.Stopped()) result.code = CURLE_WRITE_ERROR;
  if (result.code == CURLE_OK && run.current < end) result.shortAnswer = true;
  // Every payload it was sent for has ended: a connection that broke after them (a Content-Length
  // past the payloads, say) has cost nothing.
  if (result.Transient() && run.current >= end && !run.StopRequested()) {
    result = RequestResult{};
    result.url = url;
  }
  return result;
}

RequestResult StoppedResult() {
  RequestResult stopped;
  stopped.code = CURLE_ABORTED_BY_CALLBACK;
  return stopped;
}

std::int64_t ContinuedBytes(const TRunState& run) {
  return run.payload.IsOpen() && run.payload.Decoding() ? run.payload.CompressedIn() : 0;
}

namespace {

// libcurl's CURLOPT_HEADERFUNCTION of a kept payload's request: notes the answer's validator.
std::size_t KeptHeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  run.payload.Kept().NoteHeader(std::string_view(data, size * count));
  return size * count;
}

// libcurl's CURLOPT_WRITEFUNCTION of a kept payload's request: the payload writer, and the bytes
// it accepted appended to the kept file. The kept file goes once the payload has ended (installed
// or not) or the writer gave it up.
std::size_t KeepingWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  if (!AnswerWanted(run.answering)) return 0;
  const std::size_t index = run.current;
  if (ContinuedBytes(run) == 0 && run.Current() != nullptr) {
    // The payload's first bytes: kept under this answer's validator.
    File& entry = *run.Current();
    run.payload.Kept().Begin(run.PathOf(entry.path), entry, index, run.payload.Kept().AnswerValidator());
  }
  const std::size_t length = size * count;
  Throttle(run, length);
  const std::size_t accepted = FileWriteCallback(data, size, count, userdata);
  if (run.current != index) {
    run.payload.Kept().Remove();
    run.payload.SetKeptReplayed(false);
  } else if (ContinuedBytes(run) == 0) {
    run.payload.Kept().Remove();
  } else if (accepted == length && !run.payload.Kept().Append(data, length)) {
    run.payload.Kept().Abandon();  // no room to keep it (a full disk): the payload goes on without
  }
  return accepted;
}

// How often a payload arriving over another connection is looked at for new bytes, at least.
constexpr std::chrono::milliseconds AheadPoll{100};
// New bytes worth a replay of their own rather than waiting for more.
constexpr std::int64_t AheadStep = 256 * 1024;

// Replays the kept bytes of the current entry through the writer, as if they had just arrived.
// With ahead, bytes that another connection is still bringing into the kept file are followed as
// they come, until its request ends. Afterwards the payload is either continued from where the
// kept bytes end, or complete, or (when they do not fit or are damaged) not begun, with its kept
// file gone; or, when the run was asked to stop, left as it stands.
void ReplayKept(TRunState& run, TAheadFetcher* ahead) {
  const std::size_t index = run.current;
  const File& entry = (*run.files)[index];
  if (ContinuedBytes(run) > 0) return;
  std::optional<AheadProgress> arriving;
  if (ahead != nullptr) {
    while ((arriving = ahead->Await(index, 0, AheadPoll)) && arriving->kept == 0 && !arriving->ended &&
           !run.StopRequested()) {
    }
    if (run.StopRequested()) return;  // the fetcher's end leaves what it brought kept
    if (arriving && arriving->kept == 0) arriving.reset();
    // A payload the other connection decodes itself: its output and marks are that request's
    // until it ends, and the bars follow its bytes meanwhile.
    if (arriving && arriving->decodes && !arriving->ended) {
      if (run.received == 0)
        ReportFileStart(run, entry);
      else
        SetNextFile(run, entry);
      while (arriving && !arriving->ended) {
        if (run.StopRequested()) return;
        ReportArriving(run, arriving->kept);
        arriving = ahead->Await(index, arriving->kept + AheadStep - 1, AheadPoll);
      }
      if (arriving && arriving->kept == 0) arriving.reset();
    }
  }
  // From here on the writer alone has the kept file.
  const auto drop = [&] {
    if (arriving) ahead->Drop(index);
  };
  if (!run.payload.Kept().Find(run.PathOf(entry.path), entry, index)) return drop();
  if (arriving) run.payload.Kept().Grow(arriving->kept);
  const std::int64_t receivedBefore = run.received;
  const std::int64_t replayedBefore = run.replayed;
  run.requestEnd = index + 1;
  run.bzResult = BZ_OK;
  run.payload.SetKeptReplayed(true);
  const auto feed = [&run](const char* data, std::size_t size) {
    if (run.StopRequested()) return false;            // a long replay must not hold a stop up
    run.replayed += static_cast<std::int64_t>(size);  // before the writer reports it
    return FileWriteCallback(const_cast<char*>(data), 1, size, &run) == size;
  };
  // From the last mark the kept output reaches, when there is one: the bytes before it need no
  // decoding again.
  std::optional<KeptMark> mark = run.payload.Kept().LastMark();
  if (mark && !ResumeKeptOutput(run, *mark)) mark.reset();
  run.payload.Kept().RestartMarks(mark);
  bool whole = run.payload.Kept().Replay(feed, mark ? static_cast<std::int64_t>(mark->bit / 8) : 0);
  // Stopped during the replay: the kept bytes stay as they are for the next run.
  if (run.StopRequested() && run.current == index) return;
  while (whole && arriving && !arriving->ended && run.current == index) {
    if (run.StopRequested()) return;  // the fetcher's end leaves its bytes kept
    const std::int64_t from = run.payload.Kept().Size();
    arriving = ahead->Await(index, from + AheadStep - 1, AheadPoll);
    if (!arriving || arriving->kept <= from) continue;
    run.payload.Kept().Grow(arriving->kept);
    whole = run.payload.Kept().Replay(feed, from);
  }
  if (run.StopRequested() && run.current == index) return;
  drop();
  if (run.current != index) {
    run.payload.Kept().Remove();  // every byte was there: installed without a request
    run.payload.SetKeptReplayed(false);
    return;
  }
  if (!whole || ContinuedBytes(run) != run.payload.Kept().Size() || !run.payload.Kept().Reopen()) {
    RestartPayload(run);
    run.received = receivedBefore;
    run.replayed = replayedBefore;
    run.payload.Kept().Remove();
    run.payload.SetKeptReplayed(false);
  }
}

}  // namespace

RequestResult FetchEntry(TRunState& run, const std::string& url, bool keep, TAheadFetcher* ahead) {
  const std::size_t index = run.current;
  const std::int64_t receivedAtStart = run.received;
  const std::int64_t replayedAtStart = run.replayed;
  if (keep) ReplayKept(run, ahead);
  int failures = 0;
  // How far the payload has come: a try that gets no further than an earlier one (a server without
  // ranges sends it from its start each time, and the link drops again) is a failure, although
  // bytes arrived, so that a link that keeps dropping ends after the retries.
  std::int64_t furthest = run.received;
  while (run.current == index) {
    TCurlHandle handle = NewCurlHandle();
    if (!handle) {
      RequestResult none;
      none.code = CURLE_OUT_OF_MEMORY;
      none.url = url;
      return none;
    }
    SetPayloadOptions(handle.get(), run);
    SetAddress(handle.get(), url);
    const std::int64_t offset = ContinuedBytes(run);
    TCurlList headers;
    if (keep) {
      curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &KeepingWriteCallback);
      curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &KeptHeaderCallback);
      curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &run);
    }
    // The rest of kept bytes only if the file is still the one they came from (a range error below
    // otherwise).
    if (offset > 0)
      SetRangeFrom(handle.get(), offset,
                   run.payload.Kept().Holds(index) ? run.payload.Kept().Validator() : std::string(), headers);
    RequestResult result = Perform(run, handle.get(), url, index + 1);
    if (result.Ok() || result.Stopped()) return result;
    const bool damagedKept = run.payload.KeptReplayed() && result.code == CURLE_WRITE_ERROR &&
                             run.current == index && ContinuedBytes(run) == 0;
    if (damagedKept ||
        (offset > 0 && (result.code == CURLE_RANGE_ERROR || (result.HttpError() && result.status == 416)))) {
      // No range for it, a changed file, or kept bytes that did not decompress: from its first byte.
      RestartPayload(run);
      if (damagedKept) {
        run.received = receivedAtStart;
        run.replayed = replayedAtStart;
        furthest = receivedAtStart;
      }
      run.payload.Kept().Remove();
      run.payload.SetKeptReplayed(false);
      continue;
    }
    if (!result.Transient()) return result;
    if (run.received > furthest) {  // it moved on: a fresh set of tries for the rest
      furthest = run.received;
      failures = 0;
    }
    if (++failures > RetryCount) return result;
    if (!WaitBeforeRetry(run, RetryDelay(failures, result.retryAfter))) return StoppedResult();
  }
  return RequestResult{};
}

namespace {

// Requests in flight at once over a host's HTTP/2 streams; over HTTP/1.1 one per connection.
constexpr std::size_t RequestWindow = 8;

// One request of FetchSingly. Its write callback passes the answer on only when its entry is the
// run's current one, and pauses it until then.
struct TQueuedRequest {
  TRunState* run = nullptr;
  std::size_t index = 0;
  std::string url;
  TCurlHandle handle;
  bool paused = false;
};

// libcurl's CURLOPT_WRITEFUNCTION of FetchSingly, on the worker thread inside curl_multi_perform
// or curl_easy_pause.
std::size_t OrderedWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& request = *static_cast<TQueuedRequest*>(userdata);
  if (!AnswerWanted(request.handle.get())) return 0;
  if (request.index != request.run->current) {
    request.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  request.run->requestEnd = request.index + 1;
  Throttle(*request.run, size * count);
  return FileWriteCallback(data, size, count, request.run);
}

// The HTTP version a request's answer came in (CURL_HTTP_VERSION_2_0 and later multiplex);
// CURL_HTTP_VERSION_NONE when no answer came.
long AnswerVersion(CURL* handle) {
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  return version;
}

// The multi handle and its requests; every request leaves the multi handle before either is gone.
class TRequestQueue {
 public:
  explicit TRequestQueue(int connections) : FMulti(curl_multi_init()) {
    if (!FMulti) return;
    curl_multi_setopt(FMulti.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(FMulti.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::clamp(connections, 1, MaxConnections)));
  }
  ~TRequestQueue() {
    while (!FRequests.empty()) Remove(FRequests.begin()->first);
  }
  TRequestQueue(const TRequestQueue&) = delete;
  TRequestQueue& operator=(const TRequestQueue&) = delete;

  bool Usable() const { return FMulti != nullptr; }
  CURLM* Multi() const { return FMulti.get(); }
  bool Holds(std::size_t index) const { return FRequests.contains(index); }
  TQueuedRequest* Find(CURL* handle) {
    for (auto& [index, request] : FRequests)
      if (request->handle.get() == handle) return request.get();
    return nullptr;
  }
  TQueuedRequest* Find(std::size_t index) {
    const auto found = FRequests.find(index);
    return found == FRequests.end() ? nullptr : found->second.get();
  }

  // With pipeWait, the request waits for a connection being made to tell whether it multiplexes
  // rather than opening another one. libcurl takes such waiting requests up one at a time, so this
  // is only for as long as that is not known.
  bool Add(TRunState& run, std::size_t index, std::string url, bool pipeWait) {
    auto request = std::make_unique<TQueuedRequest>();
    request->run = &run;
    request->index = index;
    request->url = std::move(url);
    request->handle = NewCurlHandle();
    if (!request->handle) return false;
    CURL* handle = request->handle.get();
    SetRequestOptions(handle, run);
    SetAddress(handle, request->url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OrderedWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, pipeWait ? 1L : 0L);
    if (curl_multi_add_handle(FMulti.get(), handle) != CURLM_OK) return false;
    FRequests.emplace(index, std::move(request));
    return true;
  }
  void Remove(std::size_t index) {
    const auto found = FRequests.find(index);
    if (found == FRequests.end()) return;
    curl_multi_remove_handle(FMulti.get(), found->second->handle.get());
    FRequests.erase(found);
  }

 private:
  TCurlMulti FMulti;
  std::map<std::size_t, std::unique_ptr<TQueuedRequest>> FRequests;
};

}  // namespace

RequestResult FetchSingly(TRunState& run, std::size_t end) {
  const int connections = std::clamp(run.player.connections, 1, MaxConnections);
  TRequestQueue queue(connections);
  // As many requests in flight as there are connections until the host is seen to multiplex: an
  // answer paused before its turn then holds a connection of its own, never the one the current
  // entry's request waits for (libcurl does not hand connections out in list order).
  auto window = static_cast<std::size_t>(connections);
  bool serial = false;             // an answer came over HTTP/1.x: the host does not multiplex
  std::size_t next = run.current;  // the next entry to ask for
  // A request that waits for a connection is under no limit of libcurl's: the current one gets
  // connect_timeout and stall_timeout together to bring its first bytes, or it is given up.
  const auto waitLimit = std::chrono::seconds(run.player.connect_timeout + run.player.stall_timeout);
  std::size_t watched = end;
  std::int64_t watchedReceived = 0;
  auto watchedSince = std::chrono::steady_clock::now();
  while (run.current < end) {
    if (run.StopRequested()) return StoppedResult();
    const std::size_t current = run.current;
    if (next < current) next = current;
    for (; queue.Usable() && next < end && next < current + window; ++next) {
      // A payload begun by an earlier request goes on by a ranged one of its own (below).
      if (next == current && ContinuedBytes(run) > 0) continue;
      if (!queue.Add(run, next, EntryUrl(run, (*run.files)[next].path), !serial)) break;
    }

    TQueuedRequest* head = queue.Find(current);
    if (head == nullptr) {
      // Its request could not be queued, or failed in passing: on its own, with its retries.
      const RequestResult result = FetchEntry(run, EntryUrl(run, (*run.files)[current].path));
      if (!result.Ok()) return result;
      continue;
    }
    if (head->paused) {
      head->paused = false;
      run.requestEnd = current + 1;
      curl_easy_pause(head->handle.get(), CURLPAUSE_CONT);
    }
    const auto now = std::chrono::steady_clock::now();
    if (watched != current || watchedReceived != run.received) {
      watched = current;
      watchedReceived = run.received;
      watchedSince = now;
    } else if (now - watchedSince > waitLimit) {
      queue.Remove(current);
      if (!WaitBeforeRetry(run, RetryDelay(1, 0))) return StoppedResult();
      continue;  // taken up again by FetchEntry, on a connection of its own
    }

    int running = 0;
    if (curl_multi_perform(queue.Multi(), &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(queue.Multi(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      TQueuedRequest* done = queue.Find(message->easy_handle);
      if (done == nullptr) continue;
      if (const long version = AnswerVersion(done->handle.get()); version >= CURL_HTTP_VERSION_2_0)
        window = RequestWindow;
      else if (version != CURL_HTTP_VERSION_NONE)
        serial = true;
      RequestResult result = ResultOf(done->handle.get(), message->data.result, done->url);
      const std::size_t index = done->index;
      if (result.code == CURLE_OK && index == current && run.current <= index) result.shortAnswer = true;
      queue.Remove(index);
      // One that failed ahead of its turn is asked again when its turn comes.
      if (result.Ok() || index != current) continue;
      if (!result.Transient()) return result;
      // Taken up again by FetchEntry at the next turn, with a range where the payload was begun.
      if (!WaitBeforeRetry(run, RetryDelay(1, result.retryAfter))) return StoppedResult();
    }
    if (queue.Holds(run.current)) curl_multi_poll(queue.Multi(), nullptr, 0, 100, nullptr);
  }
  if (run.current < end) {
    RequestResult failed;
    failed.code = CURLE_OUT_OF_MEMORY;
    return failed;
  }
  return RequestResult{};
}

}  // namespace gatehouse
