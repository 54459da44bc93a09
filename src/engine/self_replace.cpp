#include "engine/self_replace.h"

#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/replace_script.h"
#include "core/text.h"
#include "engine/checker.h"
#include "engine/conversions.h"
#include "engine/downloader_thread.h"
#include "engine/progress.h"
#include "engine/resources.h"
#include "engine/transfer.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/update_script.h"

namespace gatehouse {
namespace fs = std::filesystem;

namespace {

// Status text 4 followed by the launcher's path, Tag -4, applied together.
void ReportLauncherFetch(TRunState& run, const std::u16string& path) {
  run.progress.SetStatus(4, path);
  run.ui->Synchronize([&run] {
    run.status_label->SetTag(-4);
    ApplyProgress(run);
  });
}

}  // namespace

bool LauncherDiffers(const fs::path& launcherPath, const LauncherEntry& entry, TDialogs* dialogs) {
  Md5Digest digest{};
  if (!FileMD5(launcherPath, digest, dialogs)) digest = {};
  return !DigestMatches(digest, entry.hash);
}

TReplaceResult ReplaceLauncher(TDownloaderThread& run, const LauncherEntry& entry) {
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
  FileList list{launcher, Sentinel()};
  if (FetchLauncher(run, list) != TFetchResult::Done) return TReplaceResult::Failed;

  const std::u16string newCopy = path == run.launcherName ? path + u".new" : path;
  Md5Digest digest{};
  if (!FileMD5(run.PathOf(newCopy), digest, run.dialogs) || !DigestMatches(digest, entry.hash)) {
    ReportStatus(run, 3);
    return TReplaceResult::Failed;
  }

  ReplaceScriptInput input;
  input.pid = platform::ProcessId();
  input.launcherName = ToUtf8(run.launcherName, run.dialogs);
  input.path = entry.path;
  input.renameNew = platform::FileExists(run.PathOf(path + u".new"));
  const std::string script =
      platform::BuildUpdateScript(input, run.launcherFolder, run.application.RelaunchArguments());
  WriteFileAtomically(run.launcherFolder / PathOfText(platform::UpdateScriptName()), script,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  // The application hears first that it is to end, so that it is ready for the script's request
  // to close, which may come at once. A script that cannot be started is not reported: the new
  // copy waits beside the launcher, and the next start repeats the replacement.
  run.application.Terminate();
  platform::StartUpdateScript(run.launcherFolder);
  return TReplaceResult::HandedOver;
}

}  // namespace gatehouse
