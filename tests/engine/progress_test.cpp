/*
 * Checks how the counters and events of an update run become captions, bar positions and button
 * states. The first tests call the formatting functions directly. The fixture tests set fields on
 * a run, call a report function, then read the window's controls or its event log, which keeps the
 * order of changes. Without a feed a report has reached the window by the time it returns, so the
 * checks can follow at once. With a feed the frequent reports are only published, and a frame has
 * to take and apply them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "engine/state/progress.h"
#include "engine_fixture.h"

namespace gatehouse::test {
namespace {

TEST(ProgressTexts, SpeedUsesDecimalUnitsAndRoundsByFormat) {
  // The unit is chosen from the unrounded speed and the number is rounded afterwards. So 999.6
  // stays below the KB limit and prints as 1000 B/s, and 999999 becomes 999.999 KB, shown as 1000
  // KB/s.
  const std::pair<double, const char*> cases[] = {
      {0, "0 B/s"},          {999.4, "999 B/s"},    {999.6, "1000 B/s"},     {1000, "1 KB/s"},
      {999999, "1000 KB/s"}, {1000000, "1.0 MB/s"}, {25340000, "25.3 MB/s"},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(Utf16ToUtf8(SpeedText(speed)), text) << speed;
}

TEST(ProgressTexts, PayloadSizeSwitchesToGigabytesAboveOneBillionAndTruncatesPercent) {
  struct Case {
    std::int64_t received, total;
    const char* text;
  };
  // Each amount picks its own unit, so one text can mix MB and GB. The percentage is cut, not
  // rounded: 52,428,800 of 1,500,000,000 is 3.495%, shown as 3, and 1999 of 2000 is 99.95%, shown
  // as 99.
  const Case cases[] = {
      {1'000'000'000, 1'000'000'000, "1000 MB of 1000 MB (100%)"},
      {1'000'000'001, 1'000'000'001, "1.0 GB of 1.0 GB (100%)"},
      {52'428'800, 1'500'000'000, "52 MB of 1.5 GB (3%)"},
      {2'500'000'000, 2'500'000'000, "2.5 GB of 2.5 GB (100%)"},
      {105, 100, "0 MB of 0 MB (105%)"},  // a manifest size smaller than the real payload
      {1999, 2000, "0 MB of 0 MB (99%)"},
      {7, 0, "0 MB of 0 MB (100%)"},  // nothing expected: never divides
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(PayloadSizeText(c.received, c.total)), c.text);
}

TEST(ProgressTexts, ManifestSizeAgainstTheBarMaximum) {
  // Both amounts stay in MB with one decimal however small they are: 100 bytes give 0.0, and
  // 260,000 bytes round up from 0.26 to 0.3.
  EXPECT_EQ(Utf16ToUtf8(ManifestSizeText(1'234'567, 100)), "1.2 MB of 0.0 MB");
  EXPECT_EQ(Utf16ToUtf8(ManifestSizeText(260'000, 2'500'000)), "0.3 MB of 2.5 MB");
}

struct ProgressTest : ::testing::Test {
  TRunFixture fx;
  // Has to be declared after fx: members are initialized in declaration order and this initializer
  // calls fx. Destruction runs in reverse, so the run goes before the fixture.
  std::unique_ptr<TTestRun> run = fx.MakeRun();
};

TEST_F(ProgressTest, ApplyProgressRunsItsStepsInOrderAndTheTaskbarSeesTheOldMaximum) {
  fx.window.InstallTaskbar();
  // The setters only collect values. They are called in the reverse of the order expected below,
  // so the logged order can't simply mirror the calls.
  run->progress.SetSpeedText(u"1 B/s")
      .SetSizeText(u"size")
      .SetStatusText(u"status")
      .SetTotalMax(400)
      .SetTotalPosition(40)
      .SetFileMax(20)
      .SetFilePosition(2)
      .SetFilePosition(3);  // the later value wins
  ReportProgress(*run);
  // The taskbar step falls between the total bar's position and its maximum. It therefore pairs
  // the new position 40 with the maximum still in place, 100, and not with 400.
  EXPECT_EQ(fx.window.log.Events(),
            (std::vector<std::string>{"file_progress.position=3", "file_progress.max=20",
                                      "total_progress.position=40", "taskbar.value=40/100",
                                      "total_progress.max=400", "lblStatus.caption=status",
                                      "downloadStatus.caption=size", "speedStatus.caption=1 B/s"}));

  fx.window.log.Clear();
  ReportProgress(*run);  // every flag was lowered
  EXPECT_TRUE(fx.window.log.Events().empty());
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(ProgressTest, StatusReportsCarryTheirIndexInTheTag) {
  ReportStatus(*run, 7);
  EXPECT_EQ(fx.window.lblStatus.Tag(), 7);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"All files are up to date");

  File entry;
  entry.path = u"data\\maps\\town.map";
  entry.size = 1234;
  ReportFileStart(*run, entry);
  EXPECT_EQ(fx.window.lblStatus.Tag(), -4);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Downloading data\\maps\\town.map");
  EXPECT_EQ(fx.window.file_progress.Max(), 1234);
  EXPECT_TRUE(fx.window.downloadStatus.Visible());
  EXPECT_TRUE(fx.window.speedStatus.Visible());

  // A status text is looked up when applied: a switched language shows in the next report.
  fx.window.ui.Synchronize([&] { fx.texts[3] = u"Nie udało się"; });
  ReportStatus(*run, 3);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Nie udało się");
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(ProgressTest, PayloadSpeedIsSampledOnlyAfterMoreThanASecond) {
  // With 1000 ticks to the second, the tick values below read as milliseconds.
  run->fakeClock = true;
  run->tickFrequency = 1000;
  run->totalSize = 10'000'000;
  run->sampleTick = 0;
  File entry;
  entry.path = u"a";
  ReportFileStart(*run, entry);

  // The run's received count drives the size text and the total bar (400,000 of 10,000,000 is 4%),
  // while the argument of ReportChunk is the position within the current file.
  run->received = 400'000;
  run->tick = 500;
  ReportChunk(*run, 100);
  EXPECT_EQ(fx.window.speedStatus.Caption(), u"");
  EXPECT_EQ(fx.window.downloadStatus.Caption(), u"0 MB of 10 MB (4%)");
  EXPECT_EQ(fx.window.total_progress.Position(), 400'000);
  EXPECT_EQ(fx.window.file_progress.Position(), 100);

  run->received = 600'000;
  run->tick = 1000;  // exactly one second: not yet
  ReportChunk(*run, 200);
  EXPECT_EQ(fx.window.speedStatus.Caption(), u"");

  run->received = 3'000'000;
  run->tick = 2000;  // 3,000,000 bytes since the start, in two seconds
  ReportChunk(*run, 300);
  // The skipped reports must not move the sampling base: measured from the one at tick 1000, this
  // would be 2,400,000 bytes in one second, or 2.4 MB/s.
  EXPECT_EQ(fx.window.speedStatus.Caption(), u"1.5 MB/s");

  run->received = 3'500'000;
  run->tick = 3500;  // 500,000 more bytes in 1.5 s
  ReportChunk(*run, 400);
  // The previous sample did move the base, to 3,000,000 bytes at tick 2000. An average since the
  // start would read 1.0 MB/s instead.
  EXPECT_EQ(fx.window.speedStatus.Caption(), u"333 KB/s");
}

TEST_F(ProgressTest, TheManifestFetchIsFramedByItsStartAndEndReports) {
  ReportManifestStart(*run);
  EXPECT_FALSE(fx.window.StartBtn.Enabled());
  EXPECT_FALSE(fx.window.FullCheckBtn.Enabled());
  EXPECT_EQ(fx.window.lblStatus.Tag(), 8);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Downloading updates list");
  EXPECT_TRUE(fx.window.downloadStatus.Visible());
  EXPECT_TRUE(fx.window.speedStatus.Visible());
  ReportManifestEnd(*run);
  // The end report blanks the caption but leaves the tag of the start report.
  EXPECT_EQ(fx.window.lblStatus.Tag(), 8);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"");
  EXPECT_FALSE(fx.window.downloadStatus.Visible());
  EXPECT_FALSE(fx.window.speedStatus.Visible());
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(ProgressTest, RunEndFillsBothBarsHidesTheLinesAndEnablesTheButtons) {
  fx.window.InstallTaskbar();
  // Disabled first, so the enabled state checked below can only come from the run's end report.
  run->buttonsEnabled = false;
  fx.window.ui.Synchronize([&] { ApplyButtons(*run); });
  ReportStatus(*run, 6);
  ReportRunEnd(*run);
  EXPECT_EQ(fx.window.total_progress.Position(), 1);
  EXPECT_EQ(fx.window.total_progress.Max(), 1);
  EXPECT_EQ(fx.window.file_progress.Position(), 1);
  EXPECT_FALSE(fx.window.downloadStatus.Visible());
  EXPECT_FALSE(fx.window.speedStatus.Visible());
  EXPECT_TRUE(fx.window.StartBtn.Enabled());
  EXPECT_TRUE(fx.window.FullCheckBtn.Enabled());
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"You may start the game");  // the last report stays
  EXPECT_TRUE(fx.window.log.Contains("taskbar.state=0"));
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(ProgressTest, WithoutATaskbarEveryTaskbarStepIsSkipped) {
  run->totalSize = 10;
  ReportTransferStart(*run);
  ReportRunEnd(*run);
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test.
  for (const auto& event : fx.window.log.Events())
    EXPECT_EQ(event.rfind("taskbar", 0), std::string::npos) << event;
}

// With a feed, what comes with every chunk and file is published and the worker goes on, even
// while the UI thread is busy; the window shows it at its next frame. A report that waits shows
// what was published before it first, so nothing older overrides it.
TEST_F(ProgressTest, AFeedTakesTheFrequentReportsWithoutWaitingAndKeepsTheirOrder) {
  TProgressFeed feed;
  run->progress_feed = &feed;
  run->totalSize = 1000;
  // Plays the window's frame: on the UI thread it takes what the feed holds and applies it.
  const auto frame = [&] {
    fx.window.ui.Synchronize([&] {
      ProgressReport published = feed.Take();
      ApplyReport(published, *run, run->taskbar);
    });
  };

  std::promise<void> release;
  fx.window.ui.Queue(this, [done = release.get_future().share()] { done.wait(); });  // the UI is busy
  // Runs on its own thread, so a report that wrongly waits for the blocked UI shows up as a
  // timeout below.
  auto reports = std::async(std::launch::async, [&] {
    File entry;
    entry.path = u"data\\town.map";
    entry.size = 600;
    ReportFileStart(*run, entry);
    for (std::int64_t n = 1; n <= 3; ++n) {
      run->received = 100 * n;
      ReportChunk(*run, 100 * n);
    }
  });
  const bool wentOn = reports.wait_for(HangGuard) == std::future_status::ready;
  // Must come before the ASSERT: a failed one returns from the test, and the destructor of the
  // async future would then wait for a worker still stuck behind the blocked UI.
  release.set_value();
  ASSERT_TRUE(wentOn) << "a report waited for the UI thread";
  reports.get();
  fx.window.ui.Drain();
  EXPECT_TRUE(fx.window.log.Events().empty()) << "shown before a frame";

  frame();
  EXPECT_EQ(fx.window.lblStatus.Tag(), -4);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Downloading data\\town.map");
  EXPECT_TRUE(fx.window.downloadStatus.Visible());
  EXPECT_EQ(fx.window.file_progress.Max(), 600);
  EXPECT_EQ(fx.window.file_progress.Position(), 300);
  EXPECT_EQ(fx.window.total_progress.Position(), 300);
  EXPECT_EQ(fx.window.downloadStatus.Caption(), u"0 MB of 0 MB (30%)");
  // Chunks 100, 200 and 300 were merged in the feed, so the log may hold a single position change,
  // to the last value.
  const std::vector<std::string> shown = fx.window.log.Events();
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](const std::string& e) { return e.starts_with("file_progress.position="); }),
            1)
      << "the three chunks were shown as one";

  run->received = 400;
  ReportChunk(*run, 400);  // published, not shown yet
  ReportStatus(*run, 3);   // waits: shows the chunk, then itself
  EXPECT_EQ(fx.window.total_progress.Position(), 400);
  EXPECT_EQ(fx.window.lblStatus.Tag(), 3);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Could not update files");
  fx.window.log.Clear();
  frame();
  EXPECT_TRUE(fx.window.log.Events().empty()) << "nothing older is shown after it";
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

}  // namespace
}  // namespace gatehouse::test
