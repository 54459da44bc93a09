#pragma once
// What every request of a run shares: its time limits, the player's bandwidth limit, the way a
// stop request ends it, how it follows redirects, and the retry policy for requests that fail in
// passing.
//
// A failed request is tried again up to RetryCount times, after 1, 2, 4 and 8 s, or after what the
// server's Retry-After asked for (at most MaxRetryAfter). Failures worth another try are those of
// the network (no connection, a reset, a time limit, a cut answer), HTTP 408, 429 and 5xx, and an
// answer that ended before its payloads did. A digest mismatch, a corrupt payload or any other
// HTTP error is final.
//
// Threads: everything here runs on the run's worker thread; libcurl calls the progress callback on
// it while a request is performed.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/player_settings.h"
#include "engine/state/curl_handle.h"

namespace gatehouse {

class TRunState;

inline constexpr int RetryCount = 4;
// Bytes a second below which a request counts as stalled once stall_timeout has passed.
inline constexpr long StallRate = 100;
inline constexpr std::chrono::seconds MaxRetryAfter{60};
// Redirects a request follows; one more fails it.
inline constexpr long MaxRedirects = 5;

// How one perform of a request ended.
struct RequestResult {
  CURLcode code = CURLE_OK;
  long status = 0;            // the HTTP status of the answer; 0 when none came
  curl_off_t retryAfter = 0;  // seconds the server's Retry-After asked for; 0 when it did not
  curl_off_t downloaded = 0;  // body bytes this request received
  bool connected = false;     // a connection was made
  bool shortAnswer = false;   // the request succeeded but ended before the payloads it was sent for
  // The answer was none the launcher asked for (a 1xx, a 3xx it did not or could not follow, a 2xx
  // other than 200 and 206): code then says CURLE_HTTP_RETURNED_ERROR, and its body was not read.
  bool unwanted = false;
  bool hopLimit = false;      // more than MaxRedirects redirects (unwanted too)
  long redirects = 0;         // redirects followed
  bool pastDeadline = false;  // timed out at the run's listDeadline: final, not worth another try
  std::string url;
  std::string finalUrl;  // the address of the last answer, or the one a redirect was refused for
  std::string reason;    // libcurl's words for this request's failure; empty: the run's buffer holds them

  bool Ok() const { return code == CURLE_OK && !shortAnswer; }
  // The run was asked to stop (SIGINT, SIGTERM, the window closed) and the request gave up.
  bool Stopped() const { return code == CURLE_ABORTED_BY_CALLBACK; }
  // Worth another try after a wait.
  bool Transient() const;
  // The server answered with an HTTP error status (libcurl then delivers no body).
  bool HttpError() const { return code == CURLE_HTTP_RETURNED_ERROR; }
  // An https address redirected to one that is not (refused before a byte was sent there).
  bool Downgraded() const;
};

// Where a request goes and where it may be sent on: up to MaxRedirects redirects, http and https
// only, and from an https address to https addresses only. libcurl keeps the method for 307 and
// 308, ranges and extra headers across hops, and credentials with the host they were given for.
void SetAddress(CURL* handle, const std::string& url);

// Whether the body now arriving on handle is one to read: that of a 200, or a 206 to a range.
// Write callbacks refuse any other (that ends the request, and ResultOf names the status).
bool AnswerWanted(CURL* handle);

// The time limits of the run's player settings, HTTP errors as failures (an error page is never
// read as a manifest or a payload), the stop check, and TLS verification. The stall limit allows
// for the player's limit_rate shared evenly among the run's connectionsInUse.
void SetRequestOptions(CURL* handle, TRunState& run);
// The part of SetRequestOptions that only reads the run's settings, for a request whose share of
// the bandwidth limit is rate bytes a second (0: no limit); callable from any thread while the
// settings stand. The limit itself is the run's rateLimit, drawn on by the write callbacks.
void SetConnectionOptions(CURL* handle, const TRunState& run, std::int64_t rate);
// Counts body bytes that arrived over the network against the player's limit_rate for the whole
// run, and waits on the worker thread, inside the write callback, until the run is back under it.
// Bytes replayed from kept files are not counted. A stop request ends the wait.
void Throttle(TRunState& run, std::size_t bytes);
// Asks for the bytes from offset on. With a validator, only while the file is still the one it
// names (If-Range, in headers); otherwise the server answers with the whole new file, which libcurl
// refuses as a range error.
void SetRangeFrom(CURL* handle, std::int64_t offset, const std::string& validator, TCurlList& headers);
// Each connection's part of the player's limit_rate when connections share it; 0: no limit.
std::int64_t RateShare(const PlayerSettings& player, int connections);

// Performs the prepared request and describes how it ended.
RequestResult PerformRequest(TRunState& run, CURL* handle, const std::string& url);
// How a request on handle ended with libcurl's code: status, redirects, and an answer the launcher
// did not ask for turned into an HTTP error.
RequestResult ResultOf(CURL* handle, CURLcode code, const std::string& url);

// The wait before retry number `retry` (1 for the first): 1, 2, 4, 8 s, or Retry-After capped.
std::chrono::seconds RetryDelay(int retry, curl_off_t retryAfter);

// Says on the status line that the connection was lost and counts the delay down, second by
// second, through run.Pause; then shows the status line as it was. False when the run was asked to
// stop meanwhile.
bool WaitBeforeRetry(TRunState& run, std::chrono::seconds delay);

// The reason for a failure as the player reads it: which address, and what went wrong (the limit
// that ran out, the HTTP status, libcurl's own words).
std::u16string FailureText(const TRunState& run, const RequestResult& result);

}  // namespace gatehouse
