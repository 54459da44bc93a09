/*
 * Downloads one entry of the payload list, trying again after transient failures and asking only
 * for the bytes still missing. FetchEntry makes a new handle for each try, and Perform runs it and
 * compares how far run.current came with the end asked for. What lasts between tries, the open
 * file and its decompression, lives in run.
 */
#include "engine/entry_requests.h"

#include <bzlib.h>

#include "engine/curl_handle.h"
#include "engine/payload_writer.h"
#include "engine/run_state.h"
#include "engine/transfer.h"

namespace gatehouse {

void SetPayloadOptions(CURL* handle, TRunState& run) {
  SetRequestOptions(handle, run);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &FileWriteCallback);
}

RequestResult Perform(TRunState& run, CURL* handle, const std::string& url, std::size_t end) {
  run.requestEnd = end;
  run.bzResult = BZ_OK;
  RequestResult result = PerformRequest(run, handle, url);
  // With end 6, a transfer that curl calls complete but that leaves current at 5 is still short.
  if (result.code == CURLE_OK && run.current < end) result.shortAnswer = true;
  return result;
}

RequestResult StoppedResult() {
  RequestResult stopped;
  stopped.code = CURLE_ABORTED_BY_CALLBACK;
  return stopped;
}

std::int64_t ContinuedBytes(const TRunState& run) {
  // Counts compressed bytes, as the server's offsets do, not decoded ones.
  return run.file.IsOpen() && run.strm.Active() ? run.strm.TotalIn() : 0;
}

RequestResult FetchEntry(TRunState& run, const std::string& url) {
  const std::size_t index = run.current;
  int failures = 0;
  for (;;) {
    TCurlHandle handle = NewCurlHandle();
    if (!handle) {
      RequestResult none;
      none.code = CURLE_OUT_OF_MEMORY;
      none.url = url;
      return none;
    }
    SetPayloadOptions(handle.get(), run);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    const std::int64_t offset = ContinuedBytes(run);
    if (offset > 0)
      curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    const std::int64_t before = run.received;
    RequestResult result = Perform(run, handle.get(), url, index + 1);
    if (result.Ok() || result.Stopped()) return result;
    // The server refused the offset, so the payload starts over; this does not count as a failure.
    if (offset > 0 && (result.code == CURLE_RANGE_ERROR || (result.HttpError() && result.status == 416))) {
      RestartPayload(run);
      continue;
    }
    if (!result.Transient()) return result;
    if (run.received > before) failures = 0;  // it moved on: a fresh set of tries for the rest
    // Were RetryCount 3, the fourth failure in a row without new bytes would be returned.
    if (++failures > RetryCount) return result;
    if (!WaitBeforeRetry(run, RetryDelay(failures, result.retryAfter))) return StoppedResult();
  }
}

}  // namespace gatehouse
