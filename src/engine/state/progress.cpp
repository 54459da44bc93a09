/*
 * Carries a run's progress record to the window's controls. The report functions set values in
 * run.progress and hand them over: ReportProgress waits until the UI thread has applied them,
 * while ReportFrequent publishes to the feed when there is one. ApplyReport performs just the
 * steps whose flags are raised and lowers them, so unchanged values do not touch the controls
 * again. The speed depends on sampleTick and receivedAtSample, which mark where the current
 * measurement began.
 */
#include "engine/state/progress.h"

#include "core/file.h"
#include "core/text.h"
#include "engine/state/run_state.h"

namespace gatehouse {

namespace {

// A status text with its variable part: in place of "%s" where the text has one, else appended.
std::u16string ComposeStatus(std::u16string text, const std::u16string& variable) {
  // Replaces the first "%s" only: "again in %s s" with 5 becomes "again in 5 s", while "Patching "
  // with a.dat becomes "Patching a.dat".
  if (const auto at = text.find(u"%s"); at != std::u16string::npos) return text.replace(at, 2, variable);
  return text + variable;
}

}  // namespace

namespace {

std::u16string TextOf(const std::vector<std::u16string>* texts, int k) {
  // A missing list, a negative number or one past the end gives an empty text instead of an access
  // outside the list.
  if (texts == nullptr || k < 0 || static_cast<std::size_t>(k) >= texts->size()) return {};
  return (*texts)[static_cast<std::size_t>(k)];
}

}  // namespace

std::u16string StatusText(const TRunState& run, int k) {
  return TextOf(run.texts, k);
}

void ApplyProgress(TRunState& run) {
  // What was published is older than the run's own record, so it is applied first; in the other
  // order old values would overwrite newer ones.
  if (run.progress_feed) {
    ProgressReport earlier = run.progress_feed->Take();
    ApplyReport(earlier, run, run.taskbar);
  }
  ApplyReport(run.progress, run, run.taskbar);
}

void ApplyReport(ProgressReport& p, const DownloadSettings& run, const TTaskbarHolder* taskbar) {
  if (p.statusTagChanged) {
    run.status_label->SetTag(p.statusTag);
    p.statusTagChanged = false;
  }
  if (p.labelsShownChanged) {
    run.download_label->SetVisible(p.labelsShown);
    run.speed_label->SetVisible(p.labelsShown);
    p.labelsShownChanged = false;
  }
  if (p.filePositionChanged) {
    run.file_bar->SetPosition(p.filePosition);
    p.filePositionChanged = false;
  }
  if (p.fileMaxChanged) {
    run.file_bar->SetMax(p.fileMax);
    p.fileMaxChanged = false;
  }
  if (p.totalPositionChanged) {
    run.total_bar->SetPosition(p.totalPosition);
    // Taken as the bar stands now, so before a new maximum of the same report.
    if (taskbar != nullptr && *taskbar)
      (*taskbar)->SetProgressValue(run.total_bar->Position(), run.total_bar->Max());
    p.totalPositionChanged = false;
  }
  if (p.totalMaxChanged) {
    run.total_bar->SetMax(p.totalMax);
    p.totalMaxChanged = false;
  }
  if (p.statusTextChanged) {
    // With an index above 0 the caption is that language text completed by statusText, so 4 and
    // a.dat give "Downloading a.dat". Otherwise statusText is the whole caption.
    run.status_label->SetCaption(
        p.statusIndex > 0 ? ComposeStatus(TextOf(run.texts, p.statusIndex), p.statusText) : p.statusText);
    p.statusTextChanged = false;
  }
  // This step sets the size text, so it must stand before the size step that shows it, and after
  // the step that updates the total bar's maximum, which it reads.
  if (p.manifestReceivedChanged) {
    // The bar's maximum is read where it lives; it is the manifest's length when the server sent one.
    p.SetSizeText(ManifestSizeText(p.manifestReceived, run.total_bar->Max()));
    p.manifestReceivedChanged = false;
  }
  if (p.sizeTextChanged) {
    run.download_label->SetCaption(p.sizeText);
    p.sizeTextChanged = false;
  }
  if (p.speedTextChanged) {
    run.speed_label->SetCaption(p.speedText);
    p.speedTextChanged = false;
  }
}

void ApplyButtons(TRunState& run) {
  run.start_button->SetEnabled(run.buttonsEnabled);
  run.check_button->SetEnabled(run.buttonsEnabled);
}

void ReportProgress(TRunState& run) {
  // Capturing run by reference holds because Synchronize returns only after the record has been
  // applied.
  run.ui->Synchronize([&run] { ApplyProgress(run); });
}

void ReportFrequent(TRunState& run) {
  if (run.progress_feed)
    run.progress_feed->Publish(run.progress);
  else
    ReportProgress(run);
}

void ReportStatus(TRunState& run, int k) {
  run.progress.SetStatusTag(k).SetStatus(k);
  ReportProgress(run);
}

void ReportManifestStart(TRunState& run) {
  run.progress.SetLabelsShown(true);
  ReportProgress(run);
  // Written before Synchronize, so that the UI thread reads the new value. The buttons then stay
  // off until ReportRunEnd raises it again.
  run.buttonsEnabled = false;
  run.ui->Synchronize([&run] { ApplyButtons(run); });
  ReportStatus(run, 8);
  run.progress.SetSpeedText({}).SetLabelsShown(true);
  ReportProgress(run);
}

void ReportContentLength(TRunState& run, std::int64_t length) {
  // The total maximum set here is what ApplyReport later reads back as the manifest's length for
  // the size text.
  run.progress.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
  ReportProgress(run);
}

void ReportManifestChunk(TRunState& run) {
  // This is the whole text so far, not one chunk, so the new bytes must be appended before the
  // call.
  const auto length = static_cast<std::int64_t>(run.manifestText.size());
  run.progress.SetFilePosition(length).SetTotalPosition(length);
  run.nowTick = run.ReadTick();
  // Nothing here moves sampleTick, so it must hold the start of the fetch: 3,000,000 bytes after 2
  // seconds give 1,500,000 bytes a second.
  const std::int64_t elapsed = run.nowTick - run.sampleTick;
  // The average since the fetch began; no time passed yet leaves the speed as it stands.
  if (elapsed > 0 && run.tickFrequency > 0)
    run.progress.SetSpeedText(
        SpeedText(static_cast<double>(length) /
                  (static_cast<double>(elapsed) / static_cast<double>(run.tickFrequency))));
  run.progress.SetManifestReceived(length);
  ReportFrequent(run);
}

void ReportManifestEnd(TRunState& run) {
  run.progress.SetStatusText({}).SetSpeedText({}).SetLabelsShown(false);
  ReportProgress(run);
}

void ReportCheckStart(TRunState& run, std::int64_t entries) {
  run.progress.SetTotalMax(entries).SetTotalPosition(0);
  ReportStatus(run, 1);
}

void ReportCheckEnd(TRunState& run) {
  run.progress.SetStatusText({});
  ReportProgress(run);
}

void ReportTransferStart(TRunState& run) {
  run.progress.SetTotalPosition(0).SetTotalMax(run.totalSize);
  run.ui->Synchronize([&run] {
    // The holder may be absent or hold no taskbar object, so both are tested before use.
    if (run.taskbar != nullptr && *run.taskbar) (*run.taskbar)->SetProgressState(TTaskbarState::Normal);
    ApplyProgress(run);
  });
}

void ReportFileStart(TRunState& run, const File& entry) {
  run.progress.SetStatusTag(-4)
      .SetLabelsShown(true)
      .SetStatus(DownloadingStatus, entry.path)
      .SetFilePosition(0)
      .SetFileMax(entry.size)
      .SetSpeedText({});
  ReportFrequent(run);
  run.receivedAtSample = run.WireBytes();
}

void ReportPatchStart(TRunState& run, const File& entry, std::int64_t fetched, bool patching) {
  run.progress.SetStatusTag(-PatchingStatus)
      .SetLabelsShown(true)
      .SetStatus(patching ? PatchingStatus : DownloadingStatus, entry.path)
      .SetFilePosition(0)
      .SetFileMax(fetched);
  // Sends out the values set above together with the totals; 0 keeps the file bar at its start.
  ReportChunk(run, 0);
}

void SetNextFile(TRunState& run, const File& entry) {
  run.progress.SetStatus(DownloadingStatus, entry.path).SetFilePosition(0).SetFileMax(entry.size);
}

namespace {

// The speed, from the bytes off the network, at most once a second.
void SampleSpeed(TRunState& run) {
  run.nowTick = run.ReadTick();
  const std::int64_t elapsed = run.nowTick - run.sampleTick;
  // Exactly one second is still too early. With 1000 ticks a second, 1500 ticks and 3000 new bytes
  // give 1.5 seconds and 2000 bytes a second.
  if (elapsed <= run.tickFrequency) return;
  const double seconds = static_cast<double>(elapsed) / static_cast<double>(run.tickFrequency);
  const std::int64_t wire = run.WireBytes();
  run.progress.SetSpeedText(SpeedText(static_cast<double>(wire - run.receivedAtSample) / seconds));
  // Both marks move together, so the next sample covers only its own time and bytes.
  run.sampleTick = run.nowTick;
  run.receivedAtSample = wire;
}

}  // namespace

void ReportChunk(TRunState& run, std::int64_t consumed) {
  // The bar counts patched bytes as well as received ones, whereas the speed comes from WireBytes.
  const std::int64_t done = run.received + run.patched;
  run.progress.SetTotalPosition(done).SetFilePosition(consumed).SetSizeText(
      PayloadSizeText(done, run.totalSize));
  SampleSpeed(run);
  ReportFrequent(run);
}

void ReportArriving(TRunState& run, std::int64_t arrived) {
  // The arrived bytes are added for display and stored nowhere, so they are not counted twice once
  // received includes them. With 100 received, 20 patched and 30 arrived, the bar shows 150.
  const std::int64_t shown = run.received + run.patched + arrived;
  run.progress.SetTotalPosition(shown).SetFilePosition(arrived).SetSizeText(
      PayloadSizeText(shown, run.totalSize));
  SampleSpeed(run);
  ReportFrequent(run);
}

void ReportRunEnd(TRunState& run) {
  // One of one shows full bars whatever the sizes were, even for a run with nothing to fetch.
  run.progress.SetFileMax(1)
      .SetFilePosition(1)
      .SetTotalMax(1)
      .SetTotalPosition(1)
      .SetSizeText({})
      .SetSpeedText({})
      .SetLabelsShown(false);
  run.ui->Synchronize([&run] {
    ApplyProgress(run);
    if (run.taskbar != nullptr && *run.taskbar) (*run.taskbar)->SetProgressState(TTaskbarState::NoProgress);
  });
  // The buttons come on in a second step, after the final bars and texts have been applied, so
  // they stay off until the window shows the end of this run.
  run.buttonsEnabled = true;
  run.ui->Synchronize([&run] { ApplyButtons(run); });
}

}  // namespace gatehouse
