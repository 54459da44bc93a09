/*
 * Prepares libcurl easy handles with a run's limits, performs one request at a time and condenses
 * the outcome into a RequestResult. Options and address go onto the handle first; PerformRequest
 * then runs the transfer and passes libcurl's code to ResultOf, which may replace it with an HTTP
 * error. Transient and FailureText judge that adjusted result, so the retry decision and the
 * player's message agree. The run state ties the steps together: it holds the stop request, the
 * list deadline, the error buffer and the handle now answering.
 */
#include "engine/fetching/request.h"

#include <algorithm>

#include "core/manifest_format.h"
#include "core/text.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"

namespace gatehouse {
namespace {

// libcurl's CURLOPT_XFERINFOFUNCTION: called on the worker thread at least once a second while a
// request is performed, also when no byte moves, so a stop request ends even a stalled one.
int StopCheck(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Nonzero makes libcurl give up with CURLE_ABORTED_BY_CALLBACK, the code Stopped() looks for.
  return static_cast<const TRunState*>(userdata)->StopRequested() ? 1 : 0;
}

// The address asked for, and where redirects led when they did.
std::string Where(const RequestResult& result) {
  if (result.redirects == 0 || result.finalUrl.empty() || result.finalUrl == result.url) return result.url;
  return result.url + " (redirected to " + result.finalUrl + ")";
}

}  // namespace

bool RequestResult::Downgraded() const {
  // libcurl gives this code for other refused schemes as well, so both addresses are compared:
  // https to http counts, https to ftp does not.
  return code == CURLE_UNSUPPORTED_PROTOCOL && url.starts_with("https:") && finalUrl.starts_with("http:");
}

bool RequestResult::Transient() const {
  // Must come before the switch: a passed deadline carries CURLE_OPERATION_TIMEDOUT, which would
  // otherwise count as worth another try.
  if (pastDeadline) return false;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    case CURLE_HTTP_RETURNED_ERROR:
      // Unwanted answers arrive here too, since ResultOf gives them this code: a 204 or 302 is as
      // final as a 404, while a 503 is tried again.
      return status == 408 || status == 429 || status >= 500;
    case CURLE_OK:
      return shortAnswer;
    default:
      return false;
  }
}

std::int64_t RateShare(const PlayerSettings& player, int connections) {
  if (player.limit_rate <= 0) return 0;
  // At least 1, because 0 means no limit: 2 bytes a second over 4 connections would otherwise lift
  // the limit altogether.
  return std::max<std::int64_t>(player.limit_rate / std::max(connections, 1), 1);
}

void SetConnectionOptions(CURL* handle, const TRunState& run, std::int64_t rate) {
  const PlayerSettings& p = run.player;
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, p.connect_timeout);
  // A stall: less than StallRate bytes a second on average over stall_timeout seconds, so that a
  // drip of a byte now and then counts as one too. Kept below the request's own bandwidth limit,
  // which must never look like a stall.
  long stallRate = StallRate;
  // A rate of 150 gives 75, and from 200 on StallRate stands. The lower bound of 1 matters because
  // libcurl takes a limit of 0 as no stall check.
  if (rate > 0) stallRate = static_cast<long>(std::clamp<std::int64_t>(rate / 2, 1, StallRate));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, stallRate);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, p.stall_timeout);
  // Covers statuses from 400 up; ResultOf deals with the other answers that are not a file.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  if (run.skip_peer_check) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  if (run.skip_host_check) curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  if (!run.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, run.caFile.c_str());
}

void SetAddress(CURL* handle, const std::string& url) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // An address that came encrypted must not be talked out of it by one answer.
  const bool https = url.size() >= 6 && FoldToLowerAscii(url.substr(0, 6)) == "https:";
  // The first address alone decides, for the whole chain of redirects. Its scheme is folded to
  // lower case, so HTTPS: counts as encrypted too.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
}

bool AnswerWanted(CURL* handle) {
  long status = 0;
  if (handle != nullptr) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return handle == nullptr || status == 200 || status == 206;
}

void Throttle(TRunState& run, std::size_t bytes) {
  run.Sleep(run.rateLimit.Take(run.player.limit_rate, bytes));
}

void SetRangeFrom(CURL* handle, std::int64_t offset, const std::string& validator, TCurlList& headers) {
  // An offset of 1000 sends "Range: bytes=1000-"; 0 asks for the whole file, with no Range header.
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  if (validator.empty()) return;
  // libcurl does not copy a header list, so the caller must keep headers alive until the transfer
  // is over.
  headers.reset(curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
}

void SetRequestOptions(CURL* handle, TRunState& run) {
  SetConnectionOptions(handle, run, RateShare(run.player, run.connectionsInUse));
  // libcurl leaves the progress callback uncalled unless this is 0; without it StopCheck would not
  // run.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StopCheck);
  // The handle keeps this pointer and the one to curlError below, so run must outlive the
  // transfers made with it.
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &run);
  run.curlError[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, run.curlError.data());
  if (run.listDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*run.listDeadline -
                                                                            std::chrono::steady_clock::now());
    // The time left is measured here, not when the transfer starts. A deadline already passed
    // gives 1 ms, since 0 would mean no time limit to libcurl.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
}

RequestResult PerformRequest(TRunState& run, CURL* handle, const std::string& url) {
  // Cleared for each perform, so that FailureText cannot quote the words of an earlier request on
  // the same run.
  run.curlError[0] = '\0';
  run.answering = handle;
  // A stop requested beforehand skips the transfer but yields the code StopCheck would have
  // caused, so callers see one kind of stop.
  const CURLcode code = run.StopRequested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle);
  run.answering = nullptr;
  RequestResult result = ResultOf(handle, code, url);
  // libcurl reports connect, stall and total time limits with one code; the clock tells the
  // deadline from the others, which stay worth a retry.
  result.pastDeadline = result.code == CURLE_OPERATION_TIMEDOUT && run.listDeadline &&
                        std::chrono::steady_clock::now() >= *run.listDeadline;
  return result;
}

RequestResult ResultOf(CURL* handle, CURLcode code, const std::string& url) {
  RequestResult result;
  result.url = url;
  result.code = code;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &result.retryAfter);
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &result.downloaded);
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &result.redirects);
  const char* finalUrl = nullptr;
  // The string belongs to the handle, hence the copy into the result.
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl != nullptr)
    result.finalUrl = finalUrl;
  curl_off_t connectTime = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime);
  // A status proves a connection even where the connect time reads 0; FailureText uses this to
  // tell a connect timeout from a stall.
  result.connected = connectTime > 0 || result.status != 0;
  // An answer that is not the file (a write callback refused its body) or a redirect past the
  // limit: an HTTP error like any other, never a body to read.
  const bool readable =
      result.status == 0 || result.status == 200 || result.status == 206 || result.status >= 400;
  result.hopLimit = code == CURLE_TOO_MANY_REDIRECTS;
  // A 204 that ended well or a 302 whose body was refused becomes an HTTP error. A write error
  // during a 200 keeps its code, as does a network failure during a 302.
  if (result.hopLimit || (!readable && (code == CURLE_OK || code == CURLE_WRITE_ERROR))) {
    result.unwanted = true;
    result.code = CURLE_HTTP_RETURNED_ERROR;
  }
  return result;
}

std::chrono::seconds RetryDelay(int retry, curl_off_t retryAfter) {
  if (retryAfter > 0) return std::min(std::chrono::seconds(retryAfter), MaxRetryAfter);
  // Retry 1 gives 1 s and retry 4 gives 8 s; the clamp keeps the shift between 0 and 10, so the
  // wait never exceeds 1024 s.
  return std::chrono::seconds(1L << std::clamp(retry - 1, 0, 10));
}

bool WaitBeforeRetry(TRunState& run, std::chrono::seconds delay) {
  const int savedIndex = run.progress.statusIndex;
  const std::u16string savedText = run.progress.statusText;
  bool going = true;
  // A delay of 3 s shows 3, 2, 1, with a pause after each; a delay of 0 shows none.
  for (auto left = delay; going && left.count() > 0; left -= std::chrono::seconds(1)) {
    run.progress.SetStatus(RetryWaitStatus, U16(std::to_string(left.count())));
    ReportProgress(run);
    going = run.Pause(std::chrono::seconds(1));
  }
  // Reached after a stop as well, so the countdown does not linger on the status line.
  run.progress.SetStatus(savedIndex, savedText);
  ReportProgress(run);
  // Asked once more for a stop that no pause reported, as when the delay was 0.
  return going && !run.StopRequested();
}

// The first matching case wins, so the order matters: the deadline precedes the other timeouts,
// and unwanted precedes HttpError, whose code it shares.
std::u16string FailureText(const TRunState& run, const RequestResult& result) {
  const std::string& url = result.url;
  std::string text;
  if (result.pastDeadline)
    text = "The update list did not arrive from " + url + " within " +
           std::to_string(run.player.list_timeout) + " s (list_timeout).";
  else if (result.code == CURLE_OPERATION_TIMEDOUT && !result.connected)
    text = "No connection to " + url + " within " + std::to_string(run.player.connect_timeout) +
           " s (connect_timeout).";
  else if (result.code == CURLE_OPERATION_TIMEDOUT && result.downloaded == 0)
    text = "No data from " + url + " for " + std::to_string(run.player.stall_timeout) + " s (stall_timeout).";
  else if (result.code == CURLE_OPERATION_TIMEDOUT)
    text = "Almost no data from " + url + " for " + std::to_string(run.player.stall_timeout) + " s (under " +
           std::to_string(StallRate) + " bytes a second; stall_timeout).";
  else if (result.Downgraded())
    text = "The server sent " + url + " on to " + result.finalUrl +
           ", which is not encrypted; the launcher does not follow it.";
  else if (result.unwanted)
    text = "The server answered " + std::to_string(result.status) + " (" +
           (result.hopLimit            ? "more than " + std::to_string(MaxRedirects) + " redirects"
            : result.status / 100 == 3 ? std::string("a redirect the launcher cannot follow")
                                       : std::string("not the file asked for")) +
           ") for " + Where(result) + ".";
  else if (result.HttpError())
    text =
        "The server answered " + Where(result) + " with HTTP status " + std::to_string(result.status) + ".";
  else if (result.shortAnswer)
    text = "The answer from " + url + " ended before its files did.";
  else {
    // The request's own words come first, then the run's buffer, then libcurl's general text for
    // the code, so a reason is found even when the buffer is empty.
    std::string reason = !result.reason.empty()     ? result.reason
                         : run.curlError[0] != '\0' ? run.curlError.data()
                                                    : curl_easy_strerror(result.code);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    text = url + ": " + reason + ".";
  }
  return Displayable(Utf8ToUtf16(text));
}

}  // namespace gatehouse
