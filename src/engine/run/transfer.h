#pragma once
// The transfer: every libcurl request of an update run. The manifest is fetched into memory; the
// payloads of the fetch list travel as bzip2 streams into the payload writer, the large ones by a
// request each (side by side over the player's connections, engine/fetching/ahead_fetch.h), the rest in
// batches through the server's download.php.
//
// Server layout: the payload of an entry is update_url + its path with "/" for "\" + ".bz2". A
// batch is a POST of "files=" + the percent-encoded bzip2 stream of the names (UTF-8 paths as in
// the manifest, backslashes kept, each + ".bz2", joined by ";"); the answer is those payloads back
// to back. The payloads of a batch answer are decoded side by side (engine/fetching/batch_lanes.h).
//
// Threads: everything here runs on the run's worker thread; libcurl calls the callbacks on it.
// TLS is verified unless the run's skip_peer_check / skip_host_check say otherwise.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/file.h"

namespace gatehouse {

class TRunState;

// One bzip2 stream (verbosity 0, work factor 0) of bytes. Throws TError when bzip2 fails.
std::string CompressList(std::string_view bytes, int blockSize);

// libcurl callbacks of the manifest fetch (TRunState as user data). A "Content-Length:" header
// sets both bars to 0 of that length; a value that is not a number is passed over. A manifest
// larger than ManifestSizeLimit aborts the fetch, announced by its header or as it arrives.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* run);
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t count, void* run);

// Fetches update_url + "files.xml" into run.manifestText on the shared handle (created when
// missing), reporting sizes and speed; the handle is reset afterwards. True when the request
// succeeded. When it was redirected by permanent redirects (301, 308) only, a notice says which
// address serves the list now.
bool FetchManifest(TRunState& run);

// Fetches update_url + "files.xml.sig" on the shared handle (created when missing), without progress;
// the handle is reset afterwards. False when the request failed. Otherwise signature holds the body,
// or nothing when the server answered with an HTTP error status (no signature there). A body over
// 64 KiB fails the request.
bool FetchSignature(TRunState& run, std::optional<std::string>& signature);

enum class TFetchResult { Done, Failed, Mismatch };

// Fetches the launcher's own new version: list holds its entry and the sentinel. The payload goes
// to the entry's path, + ".new" when that is the launcher's own name. Cleans the shared handle up
// afterwards. Failed: "Unable to download..." and status 3 have been shown; Mismatch: the writer's
// "Hashes mismatch!" and status 3 have been shown and nothing was installed.
TFetchResult FetchLauncher(TRunState& run, FileList& list);

// Makes the next mirror the run's update_url; false when there is none left.
bool UseNextAddress(TRunState& run);

// The kept partial payloads a fetch list may resume from: those of its large entries. Any others
// are no longer wanted (RemoveLeftovers).
std::set<std::filesystem::path> WantedKeptPayloads(const TRunState& run, const FileList& list);

// Creates every folder that the entries' paths name, parents first, never through a link. At the
// first folder that cannot be created: a box with the folder as text and the error number as
// caption (a link met on the way: LinkRefusal's box); false.
bool CreateDirectories(TRunState& run, const FileList& list);

// The text of the box that refuses to write through a link met in the game folder, naming it.
std::u16string LinkRefusal(const std::filesystem::path& link);

// Fetches the list (entries to fetch, the sentinel last; the large ones first). True when every
// entry arrived and was installed (status 6, or 7 for an empty list). False after a failure it
// has reported: a failed or short request ("Unable to download..." with the entry's path, then
// status 3), a folder that cannot be created, or a digest mismatch (status 3).
bool DownloadFiles(TRunState& run, FileList& list);

}  // namespace gatehouse
