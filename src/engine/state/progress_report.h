#pragma once
// The record of values a run shows, and the texts for sizes and speeds: what the run state holds
// (engine/state/progress.h reports it to the window).

#include <cstdint>
#include <mutex>
#include <string>

namespace gatehouse {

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

}  // namespace gatehouse
