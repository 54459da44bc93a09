#pragma once
// Payloads fetched a request each: the large ones always, the rest of a batch that was cut inside
// a payload, and every payload on a host without a batch endpoint. A payload already begun goes on
// with a range request into the same stream and digest.
//
// Threads: the run's worker thread; libcurl calls the callbacks on it.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fetching/request.h"

namespace gatehouse {

class TRunState;
class TBatchLanes;
class TAheadFetcher;

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view bytes);
// update_url + the percent-encoded UTF-8 of the path with "/" for "\\" + ".bz2"; "/" stays "%2F".
std::string EncodedEntryUrl(const TRunState& run, std::u16string_view path);
// The address of an entry's own payload: update_url + encoded path + ".bz2", with "/" left as is.
std::string EntryUrl(const TRunState& run, std::u16string_view path);

// The request options of every payload fetch, FileWriteCallback with the run as its data.
void SetPayloadOptions(CURL* handle, TRunState& run);

// Performs a prepared request for the entries from current up to end (exclusive). It succeeded
// when libcurl says so and every payload it was sent for has ended; one that ends early is a
// short answer. With lanes (a batch request whose answer they take), they are settled before the
// answer is judged, and a payload they find failed fails the request as the serial writer would.
RequestResult Perform(TRunState& run, CURL* handle, const std::string& url, std::size_t end,
                      TBatchLanes* lanes = nullptr);

// A result that says the run was asked to stop.
RequestResult StoppedResult();

// Compressed bytes of the current entry's payload that have arrived and been decompressed: where a
// request for the rest of it begins. 0 when no payload is begun.
std::int64_t ContinuedBytes(const TRunState& run);

// Fetches the current entry by a GET of its own until its payload has ended, trying again after
// failures that may pass (RetryCount, waits of RetryDelay). A payload already begun continues with
// a range; a server that offers no range for it sends it again from its first byte. The result
// of the last attempt.
//
// With keep, the compressed bytes are also kept beside the target (TKeptPayload) for a later run,
// and bytes a former run kept for the same digests are replayed locally first: then only the rest
// is asked for, with If-Range, and an answer for a changed file starts the payload over. With
// ahead as well, bytes it is bringing over another connection are decoded as they arrive, and only
// what its request did not bring is asked for.
RequestResult FetchEntry(TRunState& run, const std::string& url, bool keep = false,
                         TAheadFetcher* ahead = nullptr);

// Fetches the entries from current up to end (exclusive) a GET each, over few reused connections:
// HTTP/2 streams of one connection where the server offers HTTP/2, as many HTTP/1.1 connections
// as the player allows otherwise. Requests go out ahead, but answers are taken strictly in list order: an
// answer that arrives before its turn is paused, so the writer sees one payload after another and memory
// stays bounded. Over HTTP/1.1 no more requests are in flight than there are connections, so a paused
// answer never holds the connection of the one whose turn it is; and the current request is given up
// when it brings nothing for connect_timeout and stall_timeout together, waiting included. A failure
// that may pass continues that entry through FetchEntry.
RequestResult FetchSingly(TRunState& run, std::size_t end);

}  // namespace gatehouse
