#include "engine/run/downloader_thread.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/text.h"
#include "engine/base/manifest.h"
#include "engine/base/settings.h"
#include "engine/base/stored_state.h"
#include "engine/installing/checker.h"
#include "engine/payload/kept_payload.h"
#include "engine/run/self_replace.h"
#include "engine/run/transfer.h"
#include "engine/state/progress.h"
#include "engine/trust/trust.h"
#include "platform/payload_files.h"
#include "platform/process.h"

namespace gatehouse {
namespace fs = std::filesystem;

namespace {

// libcurl's global state lives from the first run of the process to its end: cleaning it up after
// each run would race with a later run's initialisation and gains nothing.
struct TCurlGlobal {
  TCurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0) {
      std::fputs(
          "launcher: libcurl cannot be initialised: curl_global_init(CURL_GLOBAL_DEFAULT) == 0 failed\n",
          stderr);
      std::abort();
    }
  }
  ~TCurlGlobal() { curl_global_cleanup(); }
  TCurlGlobal(const TCurlGlobal&) = delete;
  TCurlGlobal& operator=(const TCurlGlobal&) = delete;
};

// An error's own text for the box, ending with a full stop.
std::u16string WithFullStop(std::string_view message) {
  std::u16string text = Utf8ToUtf16(message);
  if (text.empty() || text.back() != u'.') text += u'.';
  return text;
}

// The manifest could not be fetched: the "Unable to download..." box with an empty text (no entry
// is being fetched yet), then status 3.
void ReportUnreachable(TRunState& run) {
  if (!run.failureText.empty()) run.dialogs->MessageBox(run.failureText, u"Error", TMsgIcon::Error);
  run.dialogs->MessageBox(u"", u"Unable to download...", TMsgIcon::Error);
  ReportStatus(run, 3);
}

}  // namespace

void EnsureCurlGlobal() {
  static TCurlGlobal global;  // thread-safe initialisation, once per process
}

void OrderFetchList(FileList& list) {
  std::size_t f = 0;
  while (f < list.size() && list[f].size > SingleFetchLimit) ++f;
  for (std::size_t p = f + 1; p < list.size(); ++p) {
    if (list[p].size > SingleFetchLimit) {
      std::swap(list[f], list[p]);
      ++f;
    }
  }
}

TDownloaderThread::TDownloaderThread(std::int64_t* storedTimestampPointer,
                                     const TTaskbarHolder* taskbarHolder, const DownloadSettings& settings,
                                     TApplicationPort& app, fs::path launcherDirectory)
    : TRunState(settings, taskbarHolder, std::move(launcherDirectory)),
      storedTimestamp(storedTimestampPointer),
      application(app),
      launcherPath(platform::ExecutablePath()) {
  if (update_url.empty() || update_url.back() != u'/') {
    dialogs->MessageBox(u"Address is not ending with \"/\"! (Did you use ConfigSmith?)", u"Error",
                        TMsgIcon::Error);
    // The configuration is unusable; end at once, as nothing has been started yet.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  player = AppSettings.player;
  mirrors = AppSettings.mirrors;
  trustedKeys = AppSettings.trusted_keys;
  scope = Utf16ToUtf8(AppSettings.scope);
  EnsureCurlGlobal();
}

bool TDownloaderThread::StopRequested() const {
  return Terminated() || TRunState::StopRequested();
}

TDownloaderThread::~TDownloaderThread() {
  TerminateAndWait();
}

void TDownloaderThread::Execute() {
  try {
    FOutcome = Run();
  } catch (const std::exception& error) {
    // The run's boundary: the error's own text, the application's title; no end state, so both
    // buttons stay disabled and the labels keep what they showed.
    FOutcome = TRunOutcome::Interrupted;
    try {
      dialogs->MessageBox(WithFullStop(error.what()), application.Title(), TMsgIcon::Error);
    } catch (...) {
    }
  } catch (...) {
    FOutcome = TRunOutcome::Interrupted;
  }
  files = nullptr;
  curl.reset();
}

TRunOutcome TDownloaderThread::Run() {
  curl = NewCurlHandle();
  if (!curl) {
    ReportUnreachable(*this);
    EndState();
    return TRunOutcome::Completed;
  }
  // Read before any list: a damaged record is said at once, not after every address was asked.
  const fs::path acceptedRecord = launcherFolder / PathOfText(AcceptedRecordName);
  std::optional<std::int64_t> newestAccepted;
  if (ChecksSignatures()) {
    try {
      newestAccepted = ReadAcceptedRecord(acceptedRecord);
    } catch (const TError& error) {
      return Refuse(WithFullStop(error.what()));
    }
  }
  ReportManifestStart(*this);
  // The first address that answers with a manifest that reads and passes the checks serves the run;
  // only the last address's failure or refusal is reported.
  Manifest manifest;
  for (bool accepted = false; !accepted;) {
    const bool last = mirrorsUsed >= mirrors.size();
    const auto next = [&] { return !last && UseNextAddress(*this); };
    std::optional<std::string> signature;
    listDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(player.list_timeout);
    const bool fetched = FetchManifest(*this) && (!ChecksSignatures() || FetchSignature(*this, signature));
    listDeadline.reset();
    if (!fetched) {
      if (!StopRequested() && UseNextAddress(*this)) continue;
      // A run asked to stop has nothing to tell: the player (or the window) asked for it.
      if (!StopRequested()) ReportUnreachable(*this);
      EndState();
      return TRunOutcome::Completed;
    }
    ReportManifestEnd(*this);
    // Not a byte of an unsigned list is parsed: the parser is not trusted with a stranger's input.
    if (ChecksSignatures()) {
      if (auto refusal = SignatureRefusal(trustedKeys, manifestText, signature)) {
        if (next()) continue;
        return Refuse(*refusal);
      }
    }
    try {
      manifest = ReadManifest(manifestText, *dialogs);
    } catch (const TInvalidManifest& error) {
      if (next()) continue;
      // Unsafe or malformed entries: nothing may be fetched or written for this manifest.
      dialogs->MessageBox(Utf8ToUtf16(error.what()), u"Error in XML file!", TMsgIcon::Error);
      ReportStatus(*this, 3);
      EndState();
      return TRunOutcome::Completed;
    } catch (const TError&) {
      if (!next()) throw;
      continue;
    }
    if (ChecksSignatures()) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch());
      if (auto refusal =
              SignedManifestRefusal(manifest, {scope, *storedTimestamp, newestAccepted, now.count()})) {
        if (next()) continue;
        return Refuse(*refusal);
      }
    }
    accepted = true;
  }
  manifestText.clear();
  manifestText.shrink_to_fit();
  // Recorded before anything is written: a run that fails half-way, or a launcher that replaces
  // itself, never lets an older list back in.
  if (ChecksSignatures() && (!newestAccepted || manifest.timestamp > *newestAccepted)) {
    try {
      WriteAcceptedRecord(acceptedRecord, manifest.timestamp);
    } catch (const TError& error) {
      return Refuse(WithFullStop(error.what()));
    }
  }

  if (manifest.self && LauncherDiffers(launcherPath, *manifest.self, dialogs, ChecksSignatures())) {
    if (replace_failure.empty()) {
      if (ReplaceLauncher(*this, application, *manifest.self) == TReplaceResult::HandedOver)
        return TRunOutcome::HandedOver;
      EndState();
      return TRunOutcome::Completed;
    }
    // Handing over again would fail the same way, for ever: the files are brought up to date by
    // this launcher instead.
    dialogs->MessageBox(
        u"The launcher could not be replaced with its new version and stays as it was: " + replace_failure,
        u"Error", TMsgIcon::Error);
  }

  FileList list = std::move(manifest.files);
  const bool newer = IsNewer(manifest.timestamp, *storedTimestamp);
  const bool full = full_check || newer;
  if (full && make_backup) EmptyBackupFolder();

  if (!StopRequested()) CheckFiles(*this, list, full);
  if (!StopRequested()) {
    OrderFetchList(list);
    RemoveLeftovers(launcherFolder, WantedKeptPayloads(*this, list));
    const bool fetching = !list.empty();
    syncEachFile = !newer;
    const bool done = DownloadFiles(*this, list);
    // What was installed reaches the disk before anything vouches for it: the timestamp below, or
    // a later quick check, which trusts a file that is there. After a crash the next run then
    // finds the old timestamp and checks in full, never an empty file under a real name. A
    // failure leaves that to the filesystem's own ordering.
    if (fetching || (done && newer)) platform::SyncFilesystem(launcherFolder);
    if (done && newer) {
      const fs::path dataDat = DataDatPath(launcherFolder, run_custom);
      // The game's folder exists only once something was installed into it. A link on the way
      // fails the write below, which names the file.
      platform::MakeFoldersBeneath(launcherFolder, platform::FolderBelow(launcherFolder, dataDat));
      WriteStoredTimestamp(dataDat, manifest.timestamp, launcherFolder);
      *storedTimestamp = manifest.timestamp;
    }
  }
  EndState();
  return TRunOutcome::Completed;
}

TRunOutcome TDownloaderThread::Refuse(const std::u16string& text) {
  dialogs->MessageBox(text, u"Error", TMsgIcon::Error);
  ReportStatus(*this, 3);
  EndState();
  return TRunOutcome::Completed;
}

void TDownloaderThread::EmptyBackupFolder() {
  // Failures are passed over: the backup folder is a courtesy, not part of the update. A link in
  // it, or in its place, is removed itself; what it leads to stays.
  platform::RemoveTreeBeneath(launcherFolder, "backup");
  platform::MakeFoldersBeneath(launcherFolder, "backup");
}

void TDownloaderThread::EndState() {
  curl.reset();
  ReportRunEnd(*this);
}

}  // namespace gatehouse
