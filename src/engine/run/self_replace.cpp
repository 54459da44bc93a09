#include "engine/run/self_replace.h"

#include <optional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/replace_script.h"
#include "core/text.h"
#include "engine/base/app_port.h"
#include "engine/base/conversions.h"
#include "engine/base/resources.h"
#include "engine/installing/checker.h"
#include "engine/run/transfer.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/update_script.h"

namespace gatehouse {
namespace fs = std::filesystem;

namespace {

// Status text 4 followed by the launcher's path, Tag -4, applied together.
void ReportLauncherFetch(TRunState& run, const std::u16string& path) {
  run.progress.SetStatusTag(-4).SetStatus(4, path);
  ReportProgress(run);
}

}  // namespace

namespace {

// Whether the file holds the entry's bytes: its MD5 against the entry's hash text, and with
// checkSha256 its SHA-256 against the entry's sha256. Nothing when the file cannot be read.
std::optional<bool> FileIsEntry(const fs::path& file, const LauncherEntry& entry, TDialogs* dialogs,
                                bool checkSha256) {
  Md5Digest digest{};
  Sha256Digest sha256{};
  if (!FileDigests(file, digest, checkSha256 ? &sha256 : nullptr, dialogs)) return std::nullopt;
  return DigestMatches(digest, entry.hash) && (!checkSha256 || (entry.sha256 && sha256 == *entry.sha256));
}

// A copy already beside the launcher that is the entry: its length (where the list states it), its
// MD5 and, when the run checks signatures, its SHA-256. Quietly false when there is none or it
// cannot be read.
bool IsVerifiedCopy(const fs::path& file, const LauncherEntry& entry, bool checkSha256) {
  if (!platform::FileExists(file)) return false;
  std::error_code ec;
  if (entry.length >= 0 && (fs::file_size(file, ec) != static_cast<std::uintmax_t>(entry.length) || ec))
    return false;
  return FileIsEntry(file, entry, nullptr, checkSha256).value_or(false);
}

}  // namespace

bool LauncherDiffers(const fs::path& launcherPath, const LauncherEntry& entry, TDialogs* dialogs,
                     bool checkSha256) {
  if (const auto same = FileIsEntry(launcherPath, entry, dialogs, checkSha256)) return !*same;
  // Unreadable: 16 zero bytes, whose SHA-256 no signed list states.
  return checkSha256 || !DigestMatches(Md5Digest{}, entry.hash);
}

TReplaceResult ReplaceLauncher(TRunState& run, TApplicationPort& application, const LauncherEntry& entry) {
  const std::u16string path = FromUtf8(entry.path, run.dialogs);
  // The name goes into a script and is renamed in the launcher folder: only a bare, harmless name
  // in UTF-8 (the copy is written under the converted name, the script gets the bytes), and not the
  // script's own, which would overwrite the new copy and lose the launcher.
  const bool unsafe = !IsSafeScriptName(entry.path) || !IsValidUtf8(entry.path);
  if (unsafe || platform::IsUpdateScriptName(entry.path)) {
    run.dialogs->MessageBox((unsafe ? u"The launcher in the update list has no plain file name: \""
                                    : u"The launcher in the update list has the update script's name: \"") +
                                path + u"\"",
                            u"Error", TMsgIcon::Error);
    ReportStatus(run, 3);
    return TReplaceResult::Failed;
  }
  ReportLauncherFetch(run, path);

  File launcher;
  launcher.once = true;
  launcher.path = path;
  launcher.hash = DecodeHash(entry.hash).value_or(Md5Digest{});
  launcher.size = entry.size;
  launcher.length = entry.length;
  launcher.sha256 = entry.sha256;
  FileList list{launcher, Sentinel()};
  const std::u16string newCopy = run.WrittenName(path);
  // A copy that an earlier start fetched and whose swap failed is used as it is: fetching it again
  // would only bring the same bytes.
  if (!IsVerifiedCopy(run.PathOf(newCopy), entry, run.ChecksSignatures())) {
    if (FetchLauncher(run, list) != TFetchResult::Done) return TReplaceResult::Failed;
    if (!FileIsEntry(run.PathOf(newCopy), entry, run.dialogs, run.ChecksSignatures()).value_or(false)) {
      ReportStatus(run, 3);
      return TReplaceResult::Failed;
    }
  }

  ReplaceScriptInput input;
  input.pid = platform::ProcessId();
  input.launcherName = ToUtf8(run.launcherName, run.dialogs);
  input.path = entry.path;
  // The script moves and starts only the copy verified above: a "<path>.new" that merely lies in
  // the folder (the launcher renamed, the copy written under path itself) is none of it.
  input.renameNew = newCopy != path;
  const std::string script =
      platform::BuildUpdateScript(input, run.launcherFolder, application.RelaunchArguments());
  WriteFileAtomically(run.launcherFolder / PathOfText(platform::UpdateScriptName()), script,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  // The application hears first that it is to end, so that it is ready for the script's request
  // to close, which may come at once. A script that cannot be started is not reported: the new
  // copy waits beside the launcher, and the next start repeats the replacement.
  application.Terminate();
  platform::StartUpdateScript(run.launcherFolder, input);
  return TReplaceResult::HandedOver;
}

}  // namespace gatehouse
