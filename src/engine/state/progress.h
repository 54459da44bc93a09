#pragma once
// Progress reporting: the reports that apply the run's record of values to show
// (engine/state/progress_report.h) to the window's controls.
//
// Threads: the worker writes the record and calls the Report* functions; each of them hands the
// record to the UI thread with TUiThread::Synchronize and returns once it has been applied, so the
// record is never read and written at the same time. ApplyProgress and ApplyButtons themselves run
// on the UI thread only.
//
// A window gives its runs a TProgressFeed: then the reports that come with every chunk of data
// (and each file's start) only publish the record there and go on at once; the window shows what
// was published once a frame. The other reports still wait, and show what was published before
// them first, so the controls always see the reports in their order.

#include <cstdint>
#include <string>

#include "engine/base/ports.h"
#include "engine/state/progress_report.h"

namespace gatehouse {

class TRunState;
struct DownloadSettings;
struct File;

// Status text of a retry's wait: "Connection lost, trying again in %s s", the seconds for "%s".
// It leaves the status line's Tag alone, so a language switch shows what the wait interrupted.
inline constexpr int RetryWaitStatus = 11;

// Status text of a file rebuilt from chunks: "Patching ", its path appended.
inline constexpr int PatchingStatus = 12;
// Status text of a file coming whole: "Downloading ", its path appended.
inline constexpr int DownloadingStatus = 4;

// Status text k of the current language; empty when there is none.
std::u16string StatusText(const TRunState& run, int k);

// UI thread: the steps, each only when its flag is raised, lowering it after the step, onto the
// controls and status texts of targets and the taskbar object in taskbar (may be null).
void ApplyReport(ProgressReport& report, const DownloadSettings& targets, const TTaskbarHolder* taskbar);
// UI thread: what the run's feed holds, then the run's own record.
void ApplyProgress(TRunState& run);
// UI thread: Enabled of the start button, then of the full-check button, := buttonsEnabled.
void ApplyButtons(TRunState& run);

// Worker thread: the reports. Each applies the record on the UI thread and waits.
void ReportProgress(TRunState& run);  // applies what is set
// What comes with every chunk or file: published to the run's feed without waiting when it has
// one, else as ReportProgress.
void ReportFrequent(TRunState& run);
void ReportStatus(TRunState& run, int k);  // Tag k, status text k
void ReportManifestStart(TRunState& run);  // labels shown, buttons off, status 8
void ReportContentLength(TRunState& run, std::int64_t length);
void ReportManifestChunk(TRunState& run);  // positions, size and average speed
void ReportManifestEnd(TRunState& run);    // texts cleared, labels hidden
void ReportCheckStart(TRunState& run, std::int64_t entries);
void ReportCheckEnd(TRunState& run);
void ReportTransferStart(TRunState& run);  // taskbar normal, total bar 0 of totalSize
void ReportFileStart(TRunState& run, const File& entry);
void SetNextFile(TRunState& run, const File& entry);  // set only; the chunk report applies it
// A file rebuilt from chunks begins: status "Patching " + path (with no old copy to patch, as a
// fresh install: "Downloading "), its bar 0 of the bytes it fetches.
void ReportPatchStart(TRunState& run, const File& entry, std::int64_t fetched, bool patching);
void ReportChunk(TRunState& run, std::int64_t consumed);
// The bars while the current payload arrives over another connection that decodes it: arrived of
// its compressed bytes are there, not yet counted as received.
void ReportArriving(TRunState& run, std::int64_t arrived);
void ReportRunEnd(TRunState& run);  // bars full, labels hidden, buttons on

}  // namespace gatehouse
