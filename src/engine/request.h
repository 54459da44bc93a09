#pragma once
// What every request of a run shares: its time limits, the player's bandwidth limit, the way a
// stop request ends it, and the retry policy for requests that fail in passing.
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
#include <cstdint>
#include <string>

#include "core/player_settings.h"
#include "engine/curl_handle.h"

namespace gatehouse {

class TRunState;

inline constexpr int RetryCount = 4;
// Bytes a second below which a request counts as stalled once stall_timeout has passed.
inline constexpr long StallRate = 100;
inline constexpr std::chrono::seconds MaxRetryAfter{60};

// How one perform of a request ended.
struct RequestResult {
  CURLcode code = CURLE_OK;
  long status = 0;            // the HTTP status of the answer; 0 when none came
  curl_off_t retryAfter = 0;  // seconds the server's Retry-After asked for; 0 when it did not
  curl_off_t downloaded = 0;  // body bytes this request received
  bool connected = false;     // a connection was made
  bool shortAnswer = false;   // the request succeeded but ended before the payloads it was sent for
  bool pastDeadline = false;  // timed out at the run's listDeadline: final, not worth another try
  std::string url;

  bool Ok() const { return code == CURLE_OK && !shortAnswer; }
  // The run was asked to stop (SIGINT, SIGTERM, the window closed) and the request gave up.
  bool Stopped() const { return code == CURLE_ABORTED_BY_CALLBACK; }
  // Worth another try after a wait.
  bool Transient() const;
  // The server answered with an HTTP error status (libcurl then delivers no body).
  bool HttpError() const { return code == CURLE_HTTP_RETURNED_ERROR; }
};

// The time limits and the bandwidth limit of the run's player settings, HTTP errors as failures
// (an error page is never read as a manifest or a payload), the stop check, and TLS verification.
// The player's limit_rate is shared evenly among the run's connectionsInUse.
void SetRequestOptions(CURL* handle, TRunState& run);
// The part of SetRequestOptions that only reads the run's settings, for a request that receives
// at most rate bytes a second (0: no limit); callable from any thread while the settings stand.
void SetConnectionOptions(CURL* handle, const TRunState& run, std::int64_t rate);
// Asks for the bytes from offset on. With a validator, only while the file is still the one it
// names (If-Range, in headers); otherwise the server answers with the whole new file, which libcurl
// refuses as a range error.
void SetRangeFrom(CURL* handle, std::int64_t offset, const std::string& validator, TCurlList& headers);
// Each connection's part of the player's limit_rate when connections share it; 0: no limit.
std::int64_t RateShare(const PlayerSettings& player, int connections);

// Performs the prepared request and describes how it ended.
RequestResult PerformRequest(TRunState& run, CURL* handle, const std::string& url);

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
