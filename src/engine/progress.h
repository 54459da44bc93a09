#pragma once
// Progress reporting: the run's record of values to show, the texts for sizes and speeds, and the
// reports that apply the record to the window's controls.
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
#include <mutex>
#include <string>

#include "engine/ports.h"

namespace gatehouse {

class TRunState;
struct DownloadSettings;
struct File;

// Status text of a retry's wait: "Connection lost, trying again in %s s", the seconds for "%s".
// It leaves the status line's Tag alone, so a language switch shows what the wait interrupted.
inline constexpr int RetryWaitStatus = 11;

// Values to show, each with a changed-flag; a field set twice before it is applied shows the later
// value. Positions and maxima are byte or entry counts as they are; the bars scale by themselves.
struct ProgressReport {
  std::int64_t filePosition = 0;
  std::int64_t fileMax = 0;
  std::int64_t totalPosition = 0;
  std::int64_t totalMax = 0;
  std::u16string statusText;
  std::u16string sizeText;
  std::u16string speedText;
  // A status text is looked up on the UI thread when it is applied, so a language switch can never
  // overlap the lookup: statusIndex > 0 shows status text statusIndex followed by statusText.
  int statusIndex = 0;
  int statusTag = 0;                  // the status line's Tag, set before its text
  bool labelsShown = false;           // the size and speed lines' visibility
  std::int64_t manifestReceived = 0;  // manifest bytes, shown against the total bar's maximum

  bool filePositionChanged = false;
  bool totalPositionChanged = false;
  bool fileMaxChanged = false;
  bool totalMaxChanged = false;
  bool statusTextChanged = false;
  bool sizeTextChanged = false;
  bool speedTextChanged = false;
  bool statusTagChanged = false;
  bool labelsShownChanged = false;
  bool manifestReceivedChanged = false;

  ProgressReport& SetFilePosition(std::int64_t value);
  ProgressReport& SetFileMax(std::int64_t value);
  ProgressReport& SetTotalPosition(std::int64_t value);
  ProgressReport& SetTotalMax(std::int64_t value);
  ProgressReport& SetStatusText(std::u16string value);  // a literal text, e.g. the empty one
  ProgressReport& SetStatus(int index, std::u16string suffix = {});
  ProgressReport& SetSizeText(std::u16string value);
  ProgressReport& SetSpeedText(std::u16string value);
  ProgressReport& SetStatusTag(int value);
  ProgressReport& SetLabelsShown(bool value);
  // The size text becomes ManifestSizeText(received, the total bar's maximum) when applied.
  ProgressReport& SetManifestReceived(std::int64_t received);

  // Takes over every raised field of other (a later report) and lowers it there.
  void Merge(ProgressReport& other);
};

// What a run has published for its window and the window has not shown yet.
class TProgressFeed {
 public:
  // Any thread: merges the raised fields of report into what waits, lowering them in report.
  // Holds the feed's lock only for the copy: never waits for the window to draw.
  void Publish(ProgressReport& report);
  // What waits, with its fields raised; the feed is left empty.
  ProgressReport Take();

 private:
  std::mutex FMutex;
  ProgressReport FPending;
};

// "%.0f B/s", "%.0f KB/s" or "%.1f MB/s" in decimal units.
std::u16string SpeedText(double bytesPerSecond);
// "%.1lf MB of %.1f MB": the manifest bytes received against the total bar's maximum.
std::u16string ManifestSizeText(std::int64_t received, std::int64_t barMax);
// "52 MB of 1.5 GB (3%)": MB up to 1,000,000,000 bytes, GB above, truncated percentage. A total
// of 0 shows 100 %: nothing was expected, so whatever arrived completes it.
std::u16string PayloadSizeText(std::int64_t received, std::int64_t total);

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
void ReportChunk(TRunState& run, std::int64_t consumed);
// The bars while the current payload arrives over another connection that decodes it: arrived of
// its compressed bytes are there, not yet counted as received.
void ReportArriving(TRunState& run, std::int64_t arrived);
void ReportRunEnd(TRunState& run);  // bars full, labels hidden, buttons on

}  // namespace gatehouse
