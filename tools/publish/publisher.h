#pragma once
// Turns a game folder into an update-server tree: one .bz2 payload per file at the server layout
// (OUT_DIR/path.bz2) and files.xml, and large files also into the chunk store (chunk_store.h).
// Incremental: a file whose digest and size match what the last run recorded (in
// OUT_DIR/.publish-state) keeps its payload, as long as the payload's own digest matches too, and
// is not cut again while the index recorded for it is intact. Payloads and store objects are
// written to hidden temporary files and renamed into place before files.xml is replaced by rename,
// so a client never sees a manifest that names a missing payload, chunk or index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_store.h"
#include "sweep.h"

namespace gatehouse {

struct PublishOptions {
  std::filesystem::path source;
  std::filesystem::path output;
  std::optional<std::uint64_t> timestamp;  // default: now, and above the one already published
  std::string self;                        // the launcher's file name in the source's top folder
  std::vector<std::string> critical;       // globs over the relative path written with "/"
  std::vector<std::string> once;
  bool withScript = false;           // copy download.php into the output
  bool followLinks = false;          // follow links that stay inside the source; otherwise refuse every link
  unsigned jobs = 0;                 // 0: one per logical processor
  std::filesystem::path signingKey;  // when given: sign files.xml with this Ed25519 key into files.xml.sig
  std::string scope;                 // the list's `scope` (IsValidScope); required with signingKey
  std::optional<std::uint64_t> expiresAfter;        // seconds from now; launchers that check signatures
                                                    // refuse the manifest afterwards
  bool chunks = true;                               // also put large files into the chunk store
  std::int64_t chunkMinFile = DefaultChunkMinFile;  // files from this size up are chunked
  bool chunksOnly = false;  // chunked files get no .bz2 payload: older launchers cannot update them
  bool prune = false;       // remove store objects that none of the last keepLists lists needs
  unsigned keepLists = 2;   // this publish's list included
};

struct PublishProgress {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
};

struct PublishSummary {
  std::size_t files = 0;       // entries in files.xml, the launcher's included
  std::size_t compressed = 0;  // payloads written anew
  std::size_t kept = 0;        // unchanged files whose payload was kept
  std::size_t removed = 0;     // payloads of files that are gone
  std::uint64_t timestamp = 0;
  std::optional<std::uint64_t> expires;  // Unix seconds, when --expires was given
  bool signedManifest = false;           // files.xml.sig was written beside it
  std::size_t chunked = 0;               // entries that name an index in the chunk store
  std::size_t withoutPayload = 0;        // of those, the ones published without a .bz2 payload
  StoreCounts store;                     // what was added to the chunk store
  std::optional<PruneCounts> pruned;     // what --prune removed
  SweepCounts swept;                     // temporaries that killed publishes had left
  std::vector<std::string> warnings;
};

// Called on the thread that runs Publish, about ten times a second while files are read, and once
// when all are done.
using TPublishProgress = std::function<void(const PublishProgress&)>;

// Throws TError with a message for the user; on failure files.xml and the payloads it names are
// left as they were.
PublishSummary Publish(const PublishOptions& options, const TPublishProgress& progress = {});

// A byte count written as digits with an optional binary unit: "4194304", "512K", "4M", "1G".
// Nothing for any other text or more than an exabyte.
std::optional<std::int64_t> ParseByteSize(std::string_view text);

// Seconds of a duration written as a whole number with a unit: "90s", "45m", "12h", "30d", "2w".
// Nothing for any other text, zero, or more than about a century.
std::optional<std::uint64_t> ParseDuration(std::string_view text);

// The signature beside files.xml: Ed25519 over its exact bytes.
inline constexpr const char* ManifestSignatureName = "files.xml.sig";

// The name of the state file in the output folder.
inline constexpr const char* PublishStateName = ".publish-state";

}  // namespace gatehouse
