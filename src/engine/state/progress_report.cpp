/*
 * Collects values to display as flagged fields, passes them between threads and formats sizes and
 * speeds as text. A setter stores its value and raises that field's flag. Publish merges the
 * raised fields into one pending report under the lock, and Take moves that report out under the
 * same lock. Merge lowers each flag it takes, so a change is handed over once, and several
 * publishes before a Take leave the latest value of each field.
 */
#include "engine/state/progress_report.h"

#include <cstdio>

#include "core/text.h"

namespace gatehouse {

ProgressReport& ProgressReport::SetFilePosition(std::int64_t value) {
  filePosition = value;
  filePositionChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetFileMax(std::int64_t value) {
  fileMax = value;
  fileMaxChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetTotalPosition(std::int64_t value) {
  totalPosition = value;
  totalPositionChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetTotalMax(std::int64_t value) {
  totalMax = value;
  totalMaxChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetStatusText(std::u16string value) {
  // Index 0 marks a literal text, so an index set earlier cannot stay in front of this one.
  return SetStatus(0, std::move(value));
}
ProgressReport& ProgressReport::SetStatus(int index, std::u16string suffix) {
  statusIndex = index;
  statusText = std::move(suffix);
  statusTextChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetSizeText(std::u16string value) {
  sizeText = std::move(value);
  sizeTextChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetSpeedText(std::u16string value) {
  speedText = std::move(value);
  speedTextChanged = true;
  return *this;
}

ProgressReport& ProgressReport::SetStatusTag(int value) {
  statusTag = value;
  statusTagChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetLabelsShown(bool value) {
  labelsShown = value;
  labelsShownChanged = true;
  return *this;
}
ProgressReport& ProgressReport::SetManifestReceived(std::int64_t received) {
  manifestReceived = received;
  manifestReceivedChanged = true;
  return *this;
}

void ProgressReport::Merge(ProgressReport& other) {
  // An unraised field leaves the receiver's value and flag alone, so a report that sets only the
  // speed cannot wipe a waiting status. A moved-from string stays behind in theirs, which the
  // lowered flag marks as nothing to show.
  const auto take = [](auto& mine, auto& theirs, bool& mineChanged, bool& theirsChanged) {
    if (!theirsChanged) return;
    mine = std::move(theirs);
    mineChanged = true;
    theirsChanged = false;
  };
  take(filePosition, other.filePosition, filePositionChanged, other.filePositionChanged);
  take(fileMax, other.fileMax, fileMaxChanged, other.fileMaxChanged);
  take(totalPosition, other.totalPosition, totalPositionChanged, other.totalPositionChanged);
  take(totalMax, other.totalMax, totalMaxChanged, other.totalMaxChanged);
  // The index has no flag of its own and travels with the text. It must be copied before take
  // lowers statusTextChanged, or the new suffix would join the old index.
  if (other.statusTextChanged) statusIndex = other.statusIndex;
  take(statusText, other.statusText, statusTextChanged, other.statusTextChanged);
  // A manifest size and a literal size text replace each other: the later one counts.
  if (other.sizeTextChanged) manifestReceivedChanged = false;
  // Both tests come before the two takes, which lower the flags read here.
  if (other.manifestReceivedChanged) sizeTextChanged = false;
  take(sizeText, other.sizeText, sizeTextChanged, other.sizeTextChanged);
  take(manifestReceived, other.manifestReceived, manifestReceivedChanged, other.manifestReceivedChanged);
  take(speedText, other.speedText, speedTextChanged, other.speedTextChanged);
  take(statusTag, other.statusTag, statusTagChanged, other.statusTagChanged);
  take(labelsShown, other.labelsShown, labelsShownChanged, other.labelsShownChanged);
}

void TProgressFeed::Publish(ProgressReport& report) {
  std::lock_guard lock(FMutex);
  FPending.Merge(report);
}

ProgressReport TProgressFeed::Take() {
  ProgressReport taken;
  std::lock_guard lock(FMutex);
  taken.Merge(FPending);
  return taken;
}

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, args...);
  // snprintf returns the length the whole text needs, not what fitted: 70 gives the 63 characters
  // kept before the terminator, and a negative result gives an empty string.
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1 : 0);
}

constexpr std::int64_t GigaThreshold = 1'000'000'000;

std::string SizeNumber(std::int64_t bytes) {
  // Exactly 1,000,000,000 bytes still reads "1000 MB"; 1,500,000,000 reads "1.5 GB".
  return bytes <= GigaThreshold ? Format("%.0lf MB", bytes * 0.000001)
                                : Format("%.1lf GB", bytes * 0.000000001);
}

}  // namespace

std::u16string SpeedText(double v) {
  // The unit is chosen before rounding, so 999.6 shows as "1000 B/s".
  if (v < 1000) return U16(Format("%.0f B/s", v));
  if (v < 1000000) return U16(Format("%.0f KB/s", v * 0.001));
  return U16(Format("%.1f MB/s", v * 0.000001));
}

std::u16string ManifestSizeText(std::int64_t received, std::int64_t barMax) {
  return U16(Format("%.1lf MB of %.1f MB", received * 0.000001, barMax * 0.000001));
}

std::u16string PayloadSizeText(std::int64_t received, std::int64_t total) {
  // Multiplying first keeps the integer division from dropping to 0: 52,000,000 of 1,500,000,000
  // is 5,200,000,000 / 1,500,000,000 = 3. The result is not capped at 100.
  const std::int64_t percent = total > 0 ? 100 * received / total : 100;
  return U16(SizeNumber(received) + " of " + SizeNumber(total) + " (" + std::to_string(percent) + "%)");
}

}  // namespace gatehouse
