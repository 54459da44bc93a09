#include "engine/run/transfer.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <set>
#include <system_error>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/conversions.h"
#include "engine/fetching/ahead_fetch.h"
#include "engine/fetching/batch_lanes.h"
#include "engine/fetching/chunk_fetch.h"
#include "engine/fetching/entry_requests.h"
#include "engine/fetching/request.h"
#include "engine/installing/payload_writer.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"
#include "platform/payload_files.h"

namespace gatehouse {
namespace fs = std::filesystem;

std::string CompressList(std::string_view bytes, int blockSize) {
  std::string out(static_cast<std::size_t>(bytes.size() * 1.01 + 1) + 600, '\0');
  auto destLen = static_cast<unsigned>(out.size());
  const int result = BZ2_bzBuffToBuffCompress(out.data(), &destLen, const_cast<char*>(bytes.data()),
                                              static_cast<unsigned>(bytes.size()), blockSize, 0, 0);
  if (result != BZ_OK)
    throw TError("The list of files cannot be compressed (bzip2 " + std::to_string(result) + ")");
  out.resize(destLen);
  return out;
}

namespace {

// Decimal signed 64-bit after leading blanks, optionally followed by blanks and the line end.
bool ParseLength(std::string_view text, std::int64_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || rest == text.data()) return false;
  for (const char* p = rest; p != end; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

// Nothing may leave a libcurl callback: the error is shown and the request aborted.
template <typename Body>
std::size_t Guarded(TRunState& run, Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    try {
      run.dialogs->MessageBox(Utf8ToUtf16(error.what()), u"Error", TMsgIcon::Error);
    } catch (...) {
    }
  } catch (...) {
  }
  return 0;
}

void ReportFailure(TRunState& run) {
  LeavePayload(run);
  // Bytes after the payloads a request was sent for are that request's fault, not the next entry's.
  if (run.files != nullptr && run.current >= run.requestEnd && run.requestEnd > 0)
    run.current = run.requestEnd - 1;
  const File* entry = run.Current();
  run.dialogs->MessageBox(entry != nullptr ? entry->path : std::u16string(), u"Unable to download...",
                          TMsgIcon::Error);
  ReportStatus(run, 3);
}

// A request failed for good: why (unless the writer has said so already), then the failure.
bool Fail(TRunState& run, const RequestResult& result) {
  if (result.Stopped()) {
    // Asked to stop: nothing to tell the player, who asked for it.
    LeavePayload(run);
    ReportStatus(run, 3);
    return false;
  }
  if (result.code != CURLE_WRITE_ERROR)
    run.dialogs->MessageBox(FailureText(run, result), u"Error", TMsgIcon::Error);
  ReportFailure(run);
  return false;
}

// Points the run at a list for one transfer and lets go of it when the transfer ends.
class TTransferScope {
 public:
  TTransferScope(TRunState& run, FileList& list) : FRun(run) {
    run.files = &list;
    run.current = 0;
    run.received = 0;
    run.replayed = 0;
    run.aheadReceived = 0;
    run.patched = 0;
    run.mismatches = 0;
  }
  ~TTransferScope() {
    // The shared handle must not keep pointing at a request body that is gone.
    if (FRun.curl) curl_easy_reset(FRun.curl.get());
    LeavePayload(FRun);
    FRun.payload.Kept().Close();  // left for the next run
    FRun.payload.SetKeptReplayed(false);
    FRun.files = nullptr;
  }
  TTransferScope(const TTransferScope&) = delete;
  TTransferScope& operator=(const TTransferScope&) = delete;

 private:
  TRunState& FRun;
};

}  // namespace

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  const std::size_t length = size * count;
  return Guarded(run, [&]() -> std::size_t {
    const std::string_view line(data, length);
    run.listTrail.Note(line);
    // Header names are case-insensitive; over HTTP/2 they arrive in lower case.
    constexpr std::string_view Name = "content-length:";
    if (line.size() < Name.size() || FoldToLowerAscii(line.substr(0, Name.size())) != Name) return length;
    std::int64_t value = 0;
    if (!ParseLength(line.substr(Name.size()), value) || value < 0) return length;
    if (static_cast<std::uint64_t>(value) > ManifestSizeLimit) return 0;
    ReportContentLength(run, value);
    return length;
  });
}

std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  const std::size_t length = size * count;
  return Guarded(run, [&]() -> std::size_t {
    if (length > ManifestSizeLimit - run.manifestText.size()) return 0;
    Throttle(run, length);
    run.manifestText.append(data, length);
    ReportManifestChunk(run);
    return length;
  });
}

namespace {

// The list's address redirects for good: where it is served now, and the base address the
// launcher could be given instead.
std::u16string MovedText(const RequestResult& result) {
  std::string text =
      "The update list has moved for good: " + result.url + " is now served from " + result.finalUrl + ".";
  if (constexpr std::string_view Name = "files.xml"; result.finalUrl.ends_with(Name))
    text += " The launcher's address can be changed to " +
            result.finalUrl.substr(0, result.finalUrl.size() - Name.size()) + " with configsmith.";
  return Displayable(Utf8ToUtf16(text));
}

}  // namespace

bool FetchManifest(TRunState& run) {
  run.failureText.clear();
  if (!run.curl) run.curl = NewCurlHandle();
  if (!run.curl) return false;
  CURL* handle = run.curl.get();
  run.url = Utf16ToUtf8(run.update_url) + "files.xml";
  run.progress.SetSpeedText({});
  ReportProgress(run);
  run.sampleTick = run.ReadTick();
  for (int failures = 0;;) {
    // The manifest is small: a new try takes it whole again.
    run.manifestText.clear();
    curl_easy_reset(handle);
    SetRequestOptions(handle, run);
    SetAddress(handle, run.url);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &run);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ManifestWriteCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &run);
    run.listTrail = {};
    const RequestResult result = PerformRequest(run, handle, run.url);
    curl_easy_reset(handle);
    if (result.Ok()) {
      // Only the admin can give the launcher its new address; it keeps asking the old one.
      if (result.redirects > 0 && !run.listTrail.temporary) run.dialogs->Notice(MovedText(result));
      return true;
    }
    if (!result.Stopped() && result.Transient() && ++failures <= RetryCount &&
        WaitBeforeRetry(run, RetryDelay(failures, result.retryAfter)))
      continue;
    if (!result.Stopped() && result.code != CURLE_WRITE_ERROR) run.failureText = FailureText(run, result);
    return false;
  }
}

namespace {

// Far more than a signature; a larger body is a failed request, like a manifest over its limit.
constexpr std::size_t SignatureBodyLimit = 65536;

std::size_t SignatureWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& body = *static_cast<std::string*>(userdata);
  const std::size_t length = size * count;
  if (length > SignatureBodyLimit - body.size()) return 0;
  body.append(data, length);
  return length;
}

}  // namespace

bool FetchSignature(TRunState& run, std::optional<std::string>& signature) {
  signature.reset();
  if (!run.curl) run.curl = NewCurlHandle();
  if (!run.curl) return false;
  CURL* handle = run.curl.get();
  const std::string url = Utf16ToUtf8(run.update_url) + "files.xml.sig";
  std::string body;
  for (int failures = 0;;) {
    body.clear();
    curl_easy_reset(handle);
    SetRequestOptions(handle, run);
    SetAddress(handle, url);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &SignatureWriteCallback);
    const RequestResult result = PerformRequest(run, handle, url);
    curl_easy_reset(handle);
    if (result.Ok()) {
      signature = std::move(body);
      return true;
    }
    // The server says there is no such file: no signature there.
    if (result.HttpError() && !result.unwanted && !result.Transient()) return true;
    if (!result.Stopped() && result.Transient() && ++failures <= RetryCount &&
        WaitBeforeRetry(run, RetryDelay(failures, result.retryAfter)))
      continue;
    if (!result.Stopped() && result.code != CURLE_WRITE_ERROR) run.failureText = FailureText(run, result);
    return false;
  }
}

TFetchResult FetchLauncher(TRunState& run, FileList& list) {
  TTransferScope scope(run, list);
  run.totalSize = list.empty() ? 0 : list.front().size;
  if (!run.curl) run.curl = NewCurlHandle();
  if (list.empty() || list.front().IsSentinel() || !run.curl) {
    ReportFailure(run);
    return TFetchResult::Failed;
  }
  run.url = EncodedEntryUrl(run, list.front().path);
  run.sampleTick = run.ReadTick();
  const RequestResult result = FetchEntry(run, run.url);
  run.curl.reset();
  if (!result.Ok()) {
    Fail(run, result);
    return TFetchResult::Failed;
  }
  if (run.mismatches > 0) {
    ReportStatus(run, 3);
    return TFetchResult::Mismatch;
  }
  return TFetchResult::Done;
}

bool UseNextAddress(TRunState& run) {
  if (run.mirrorsUsed >= run.mirrors.size()) return false;
  run.update_url = run.mirrors[run.mirrorsUsed++];
  return true;
}

std::set<fs::path> WantedKeptPayloads(const TRunState& run, const FileList& list) {
  std::set<fs::path> wanted;
  for (const File& entry : list) {
    if (entry.size > SingleFetchLimit)
      for (const auto which :
           {platform::TKeptFile::Payload, platform::TKeptFile::Output, platform::TKeptFile::Marks})
        wanted.insert(KeptPath(run.PathOf(entry.path), which));
    // A file rebuilt from chunks keeps its partial bytes only for the index the list names now.
    if (entry.chunks && !entry.IsSentinel())
      wanted.insert(KeptChunksPath(run.PathOf(run.WrittenName(entry.path)), entry.chunks->digest));
  }
  return wanted;
}

bool CreateDirectories(TRunState& run, const FileList& list) {
  std::set<std::u16string> folders;  // ordinal order puts a folder before the folders inside it
  for (const File& entry : list) {
    const std::size_t last = entry.path.rfind(u'\\');
    if (last == std::u16string::npos) continue;
    for (std::size_t at = 0; at <= last; ++at)
      if (entry.path[at] == u'\\') folders.insert(entry.path.substr(0, at));
  }
  for (const std::u16string& folder : folders) {
    // Never through a link: one inside the game folder could lead anywhere.
    platform::TFolderBeneath made;
    const int error = made.Open(run.launcherFolder, platform::NativePath({}, folder), true);
    if (error == platform::LinkError()) {
      run.dialogs->MessageBox(LinkRefusal(made.StoppedAt()), u"Error", TMsgIcon::Error);
      return false;
    }
    if (error != 0) {
      run.dialogs->MessageBox(folder, U16(std::to_string(error)), TMsgIcon::None);
      return false;
    }
  }
  return true;
}

std::u16string LinkRefusal(const fs::path& link) {
  return u"Cannot write through the link \"" + Utf8ToUtf16(PathText(link)) +
         u"\": the launcher writes nothing outside its folder";
}

namespace {

// libcurl's CURLOPT_HEADERFUNCTION of a batch: a batch that libcurl would send on as a GET, after
// a 301, 302 or 303, ends instead; the endpoint counts as moved away.
std::size_t BatchHeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& trail = *static_cast<RedirectTrail*>(userdata);
  const std::size_t length = size * count;
  const bool ended = trail.Note(std::string_view(data, length));
  return ended && trail.Moved() && trail.status <= 303 && trail.status >= 301 ? 0 : length;
}

// The large payloads at the head of the list, a request each. With more than one connection
// allowed, they arrive side by side into their kept files while the writer decodes them in list
// order. False after a failure it has reported.
bool FetchLargePayloads(TRunState& run, FileList& list) {
  std::size_t largeEnd = run.current;
  while (list[largeEnd].size > SingleFetchLimit) ++largeEnd;
  const auto connections = static_cast<std::size_t>(std::clamp(run.player.connections, 1, MaxConnections));
  const std::size_t slots = connections > 1 && largeEnd - run.current > 1 ? connections : 0;
  std::optional<TAheadFetcher> ahead;
  ahead.emplace(run, slots, RateShare(run.player, static_cast<int>(connections)), run.rateLimit,
                run.aheadReceived);
  run.connectionsInUse = slots > 0 ? static_cast<int>(connections) : 1;
  const auto fail = [&](const RequestResult& result) {
    ahead.reset();  // nothing more is fetched while the player reads why
    run.connectionsInUse = 1;
    return Fail(run, result);
  };
  while (run.current < largeEnd) {
    // Twice as many as there are connections, so that one freed while the writer is still busy
    // with earlier payloads goes on at once; more would only pile up kept files on a fast line.
    std::vector<AheadPayload> next;
    for (std::size_t i = run.current; i < largeEnd && next.size() < 2 * slots; ++i)
      next.push_back({i, list[i], run.PathOf(list[i].path), EntryUrl(run, list[i].path)});
    ahead->Want(std::move(next));
    run.url = EntryUrl(run, list[run.current].path);
    const RequestResult result = FetchEntry(run, run.url, true, slots > 0 ? &*ahead : nullptr);
    // After its retries, an address that fails in passing hands over to the next mirror.
    if (!result.Ok() && !(result.Transient() && UseNextAddress(run))) return fail(result);
  }
  run.connectionsInUse = 1;
  return true;
}

}  // namespace

bool DownloadFiles(TRunState& run, FileList& list) {
  // Whatever links lie in the game folder, nothing is written through them.
  run.payload.SetRoot(run.launcherFolder);
  if (!CreateDirectories(run, list)) {
    ReportStatus(run, 3);
    return false;
  }
  if (list.empty()) {
    ReportStatus(run, 7);
    return true;
  }
  if (IsSafeGamePath(run.run_custom)) {  // nothing is created outside the launcher's folder
    platform::TFolderBeneath game;
    const int error = game.Open(run.launcherFolder,
                                platform::FolderBelow(run.launcherFolder, run.PathOf(run.run_custom)), true);
    if (error == platform::LinkError()) {  // data.dat would be written through it
      run.dialogs->MessageBox(LinkRefusal(game.StoppedAt()), u"Error", TMsgIcon::Error);
      ReportStatus(run, 3);
      return false;
    }
    if (error != 0) run.dialogs->MessageBox(u"Nie utworzono dla run_custom", u"", TMsgIcon::Error);
  }

  TTransferScope scope(run, list);
  run.sampleTick = run.ReadTick();
  // The files offered as chunks first: planned before the total is shown, so that it counts what
  // they will fetch in place of their payloads; those not rebuilt go on by their payloads below.
  TChunkPatcher chunks(run);
  if (!chunks.Plan(list)) return Fail(run, StoppedResult());
  ReportTransferStart(run);
  switch (chunks.Patch(list)) {
    case TChunkPatcher::TOutcome::Done:
      break;
    case TChunkPatcher::TOutcome::Stopped:
      return Fail(run, StoppedResult());
    case TChunkPatcher::TOutcome::Failed:
      ReportStatus(run, 3);
      return false;
  }
  if (!run.curl) run.curl = NewCurlHandle();
  if (!run.curl) {
    ReportFailure(run);
    return false;
  }
  CURL* shared = run.curl.get();

  if (!FetchLargePayloads(run, list)) return false;

  // The rest in batches of a little more than BatchLimit bytes of payload.
  curl_easy_reset(shared);
  SetPayloadOptions(shared, run);
  TBatchLanes lanes(run);  // the answers' payloads decoded side by side
  curl_easy_setopt(shared, CURLOPT_WRITEFUNCTION, &TBatchLanes::WriteCallback);
  curl_easy_setopt(shared, CURLOPT_WRITEDATA, &lanes);
  curl_easy_setopt(shared, CURLOPT_POST, 1L);
  RedirectTrail batchTrail;
  curl_easy_setopt(shared, CURLOPT_HEADERFUNCTION, &BatchHeaderCallback);
  curl_easy_setopt(shared, CURLOPT_HEADERDATA, &batchTrail);
  std::string batchUrl;
  const auto setBatchUrl = [&] {
    batchUrl = Utf16ToUtf8(run.update_url) + "download.php";
    run.url = batchUrl;
    SetAddress(shared, batchUrl);
  };
  // The next mirror, when the address in use has failed after its retries.
  const auto nextAddress = [&](const RequestResult& result) {
    if (!result.Transient() || !UseNextAddress(run)) return false;
    setBatchUrl();
    return true;
  };
  setBatchUrl();
  int failures = 0;  // of the batch being sent, one after another without progress
  // The furthest any batch got: one that starts a payload over and is cut again no further on has
  // made no progress.
  std::int64_t furthest = run.received;
  const std::size_t n = list.size();
  std::int64_t sum = 0;
  std::string names;
  std::size_t count = 0;
  std::string carried;     // the name of an entry that did not fit into the batch just sent
  std::u16string retried;  // the entry whose batch was sent again after it did not begin a payload
  for (std::size_t i = run.current; i + 1 < n;) {
    std::string name = carried.empty() ? ToUtf8(list[i].path, run.dialogs) + ".bz2" : std::move(carried);
    carried.clear();
    const bool full = count > 0 && (count == BatchNameLimit || names.size() + name.size() > BatchListLimit);
    if (full) {
      carried = std::move(name);
    } else {
      sum += list[i].size;
      names += name + ";";
      ++count;
    }
    if (full || sum > BatchLimit || i == n - 2) {
      names.pop_back();
      std::string body;
      try {
        body = "files=" + PercentEncode(CompressList(names, 9));
      } catch (const TError&) {
        ReportFailure(run);
        return false;
      }
      curl_easy_setopt(shared, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(shared, CURLOPT_POSTFIELDS, body.c_str());
      const std::size_t end = full ? i : i + 1;
      batchTrail = {};
      RequestResult result =
          run.staticHosting ? RequestResult{} : Perform(run, shared, batchUrl, end, &lanes);
      names.clear();
      sum = 0;
      count = 0;
      // Moved away, as far as a POST can tell: its redirect would turn the batch into a GET.
      const bool movedAway = result.unwanted && batchTrail.Moved() && !run.staticHosting;
      if (movedAway)
        run.dialogs->Notice(Displayable(Utf8ToUtf16(
            "The batch endpoint " + batchUrl + " answered " + std::to_string(result.status) + " (moved to " +
            batchTrail.location + "); the files come by requests of their own.")));
      // A host without the batch endpoint (static hosting, a CDN): a request per payload, from
      // here to the end of the run.
      if (run.staticHosting || movedAway ||
          (result.HttpError() && (result.status == 404 || result.status == 405 || result.status == 501))) {
        run.staticHosting = true;
        while (!(result = FetchSingly(run, end)).Ok())
          if (result.Stopped() || !nextAddress(result)) return Fail(run, result);
      }
      if (!result.Ok()) {
        if (result.Stopped()) return Fail(run, result);
        // An answer that did not begin a payload is asked for once more per entry.
        if (result.code == CURLE_WRITE_ERROR && run.bzResult == BZ_DATA_ERROR_MAGIC &&
            list[run.current].path != retried) {
          retried = list[run.current].path;
          i = run.current;
          carried.clear();
          continue;
        }
        if (!result.Transient()) return Fail(run, result);
        if (run.received > furthest) {
          furthest = run.received;
          failures = 0;
        }
        if (++failures > RetryCount) {
          // The next mirror is asked at once.
          if (!nextAddress(result)) return Fail(run, result);
          failures = 0;
        } else if (!WaitBeforeRetry(run, RetryDelay(failures, result.retryAfter))) {
          return Fail(run, StoppedResult());
        }
        // The next batch begins with the entry the answer was cut in. Its payload, when begun,
        // continues by a ranged request of its own; without a range it starts over in the batch.
        if (ContinuedBytes(run) > 0) {
          RequestResult rest = FetchEntry(run, EntryUrl(run, list[run.current].path));
          while (!rest.Ok() && !rest.Stopped() && nextAddress(rest))
            rest = FetchEntry(run, EntryUrl(run, list[run.current].path));
          if (rest.Stopped() || (!rest.Ok() && rest.Transient())) return Fail(run, rest);
          if (!rest.Ok()) RestartPayload(run);
        }
        i = run.current;
        carried.clear();
        continue;
      }
      failures = 0;
      if (full) continue;  // entry i opens the next batch
    }
    ++i;
  }

  if (run.mismatches > 0) {
    ReportStatus(run, 3);
    return false;
  }
  ReportStatus(run, 6);
  return true;
}

}  // namespace gatehouse
