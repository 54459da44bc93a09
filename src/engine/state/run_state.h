#pragma once
// The state of one update run that transfer, verification, the payload writer and progress
// reporting share. TDownloaderThread derives from it.
//
// The libcurl handle and the file being made (TPayload) are members here rather
// than process-wide: one run works at a time anyway, and this way a run cannot see another's state.
//
// Paths: every manifest path is taken relative to launcherFolder (the launcher's folder, which is
// also the working folder it is started in), never relative to the process's current folder, so
// that a run can work on any folder it is given.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/player_settings.h"
#include "core/trusted_keys.h"
#include "engine/base/download_settings.h"
#include "engine/base/ports.h"
#include "engine/payload/payload.h"
#include "engine/state/curl_handle.h"
#include "engine/state/progress_report.h"
#include "engine/state/rate_limit.h"
#include "engine/state/redirect_trail.h"
#include "platform/payload_files.h"

namespace gatehouse {

class TRunState : public DownloadSettings {  // a copy of every field, under the same names
 public:
  TRunState(const DownloadSettings& settings, const TTaskbarHolder* taskbarHolder,
            std::filesystem::path launcherDirectory);
  virtual ~TRunState() = default;
  TRunState(const TRunState&) = delete;
  TRunState& operator=(const TRunState&) = delete;

  // The high-resolution counter; tickFrequency counts per second.
  virtual std::int64_t ReadTick() const;

  // Whether the run was asked to stop (the window closed, SIGINT or SIGTERM): requests then end at
  // once and nothing further starts. Called on the worker thread, from libcurl callbacks too.
  virtual bool StopRequested() const;
  // Waits before a retry; false when the run was asked to stop meanwhile. Tests replace the clock.
  virtual bool Pause(std::chrono::milliseconds delay) const;
  // Waits on the real clock in short steps; false when the run was asked to stop meanwhile.
  bool Sleep(std::chrono::nanoseconds delay) const;

  // The entry at current, or null when no list is being transferred.
  File* Current();
  // Native path of a manifest path below launcherFolder.
  std::filesystem::path PathOf(std::u16string_view manifestPath) const;
  // The name an entry's payload is written under: path + ".new" when path names the running
  // launcher (as this system compares file names), which cannot be overwritten while it runs.
  std::u16string WrittenName(const std::u16string& path) const;

  const TTaskbarHolder* taskbar = nullptr;
  std::filesystem::path launcherFolder;
  std::u16string launcherName;  // file name of the launcher's own executable, for the ".new" rule
  std::string caFile;           // extra CA certificates (CURLOPT_CAINFO); empty: the system's
  PlayerSettings player;        // time limits and bandwidth limit of every request
  // Connections the requests under way share player.limit_rate among (payloads fetched ahead).
  int connectionsInUse = 1;
  // player.limit_rate for every request of the run together, on any thread.
  TRateLimit rateLimit;
  // Further server addresses, taken in turn as update_url when the one before has failed.
  std::vector<std::u16string> mirrors;
  std::size_t mirrorsUsed = 0;
  // The keys the update list must be signed with; none: the list is trusted as it arrives, and
  // only MD5 digests are compared.
  std::vector<TrustedKey> trustedKeys;
  bool ChecksSignatures() const { return !trustedKeys.empty(); }
  // The game and channel a signed list must name; empty when the copy was configured without one.
  std::string scope;
  // While the update list and its signature are fetched: when they must have arrived
  // (player.list_timeout). Every request then ends by it, and is not tried again after it.
  std::optional<std::chrono::steady_clock::time_point> listDeadline;

  // Transfer and writer state.
  FileList* files = nullptr;  // the list being transferred; current indexes into it
  std::size_t current = 0;
  std::size_t requestEnd = 0;  // one past the last entry the running request was sent for
  std::int64_t received = 0;
  std::int64_t totalSize = 0;
  int bzResult = 0;            // the decoder's last answer in the running request
  int mismatches = 0;          // payloads of this transfer whose digest differed; not installed
  bool staticHosting = false;  // download.php is missing: every payload by a request of its own
  // Each installed file reaches the disk before its rename. Needed where nothing the run writes
  // afterwards makes the next run check in full (data.dat is left as it was), since a quick check
  // trusts a file that is there; a run that will store a newer timestamp flushes everything once
  // at its end instead, which is far quicker for a whole installation.
  bool syncEachFile = false;
  std::string url;
  std::string manifestText;
  // Why the last request failed for good, shown before "Unable to download..."; empty when no
  // request failed or the failure has its own message (a corrupt payload, a folder).
  std::u16string failureText;
  std::array<char, CURL_ERROR_SIZE> curlError{};  // libcurl's words for the last failure
  TCurlHandle curl;                               // the shared easy handle
  CURL* answering = nullptr;  // the request PerformRequest performs, for its write callbacks
  RedirectTrail listTrail;    // the redirects of the list's fetch
  // The file being made of the current entry: its temporary, decoder, digests and kept bytes.
  TPayload payload;

  // Progress state.
  std::int64_t sampleTick = 0;
  std::int64_t nowTick = 0;
  std::int64_t tickFrequency = 0;
  std::int64_t receivedAtSample = 0;  // WireBytes() at the last speed sample
  // The speed counts bytes off the network: those replayed from kept files are in received but
  // not on the wire, those of a payload started over were on the wire but are no longer received,
  // and those fetched ahead are on the wire before they are received.
  std::int64_t replayed = 0;
  std::atomic<std::int64_t> aheadReceived{0};
  // Bytes that files rebuilt from chunks brought (their indexes and chunks): on the wire and done,
  // though no payload writer received them.
  std::int64_t patched = 0;
  std::int64_t WireBytes() const {
    return received - replayed + aheadReceived.load(std::memory_order_relaxed) + patched;
  }
  ProgressReport progress;
  bool buttonsEnabled = false;
};

}  // namespace gatehouse
