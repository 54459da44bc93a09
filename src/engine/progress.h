#pragma once
// Progress reporting: the run's record of values to show, the texts for sizes and speeds, and the
// reports that apply the record to the window's controls.
//
// Threads: the worker writes the record and calls the Report* functions; each of them hands the
// record to the UI thread with TUiThread::Synchronize and returns once it has been applied, so the
// record is never read and written at the same time. ApplyProgress and ApplyButtons themselves run
// on the UI thread only.

#include <cstdint>
#include <string>

namespace gatehouse {

class TRunState;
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

  bool filePositionChanged = false;
  bool totalPositionChanged = false;
  bool fileMaxChanged = false;
  bool totalMaxChanged = false;
  bool statusTextChanged = false;
  bool sizeTextChanged = false;
  bool speedTextChanged = false;

  ProgressReport& SetFilePosition(std::int64_t value);
  ProgressReport& SetFileMax(std::int64_t value);
  ProgressReport& SetTotalPosition(std::int64_t value);
  ProgressReport& SetTotalMax(std::int64_t value);
  ProgressReport& SetStatusText(std::u16string value);  // a literal text, e.g. the empty one
  ProgressReport& SetStatus(int index, std::u16string suffix = {});
  ProgressReport& SetSizeText(std::u16string value);
  ProgressReport& SetSpeedText(std::u16string value);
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

// UI thread: the seven steps, each only when its flag is raised, lowering it after the step.
void ApplyProgress(TRunState& run);
// UI thread: Enabled of the start button, then of the full-check button, := buttonsEnabled.
void ApplyButtons(TRunState& run);

// Worker thread: the reports. Each applies the record on the UI thread and waits.
void ReportProgress(TRunState& run);       // applies what is set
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
void ReportRunEnd(TRunState& run);  // bars full, labels hidden, buttons on

}  // namespace gatehouse
