/*
 * Runs one update from the command line and turns its result into an exit status. RunHeadless
 * reads the options, loads the settings and takes the folder lock, and a failure at any of these
 * steps ends it before a run exists. The run then works on its own thread while the calling thread
 * serves its control changes through the task loop. Afterwards the run's outcome and the status
 * label's tag together decide between success and failure, and whether the game may be started.
 */
#include "headless/headless.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "core/bundle.h"
#include "core/error.h"
#include "core/player_settings.h"
#include "core/replace_script.h"
#include "core/text.h"
#include "engine/base/resources.h"
#include "engine/base/settings.h"
#include "engine/run/downloader_thread.h"
#include "headless/task_loop.h"
#include "headless/terminal_view.h"
#include "platform/error.h"
#include "platform/folder_lock.h"
#include "platform/game.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/stop_signal.h"

namespace gatehouse::headless {
namespace {

// This and the next number are positions in the list of LoadStatusTexts; RunHeadless compares them
// with the status label's tag to recognise success.
constexpr int StatusReady = 6;     // "You may start the game"
constexpr int StatusUpToDate = 7;  // "All files are up to date"
// Must match the number of defaults in LoadStatusTexts, whose loop writes to every position from 1
// up to this count less one.
constexpr int StatusTextCount = 13;
constexpr std::string_view LimitRateOption = "--limit-rate=";

// The application as the run sees it. The relaunch arguments are built once in the constructor and
// do not change afterwards. A failure reason from --replace-failed is not among them, so it is not
// repeated to the next launcher.
class THeadlessApplication : public TApplicationPort {
 public:
  explicit THeadlessApplication(const HeadlessOptions& options) {
    // The new launcher comes up the way this one was asked to run.
    FRelaunch.push_back("--headless");
    if (options.fullCheck) FRelaunch.push_back("--full-check");
    if (options.start) FRelaunch.push_back("--start");
    // This tests whether a limit was given, not its value, so an explicit 0 is passed on too and
    // still overrides the configured limit.
    if (options.limitRate)
      FRelaunch.push_back(std::string(LimitRateOption) + std::to_string(*options.limitRate));
  }
  std::u16string Title() const override { return u"Gatehouse"; }
  std::vector<std::string> RelaunchArguments() const override { return FRelaunch; }
  // The self-replacement script asks this process to close (SIGTERM) while it is already ending on
  // its own; ignoring the request lets it finish and report success instead of dying mid-exit.
  void Terminate() override { std::signal(SIGTERM, SIG_IGN); }

 private:
  std::vector<std::string> FRelaunch;
};

// Checks the path itself because RunHeadless only reports a bad one and lets the update go on.
// Here the bad path also becomes the exit status.
int StartGame(const std::u16string& run_custom) {
  if (!IsSafeGamePath(run_custom)) {
    std::fprintf(stderr, "launcher: %s\n", BadGamePathMessage(run_custom).c_str());
    return ExitFailed;
  }
  const auto started = platform::StartGame(platform::ExecutableFolder(), run_custom);
  if (started.ok) return ExitUpToDate;
  std::fprintf(stderr, "launcher: %s\n",
               Utf16ToUtf8(platform::GameNotStartedText(run_custom, started.error)).c_str());
  return ExitFailed;
}

}  // namespace

HeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& args) {
  HeadlessOptions options;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const std::string& arg = *it;
    // Both spellings end up in value. The separate form takes the next argument whatever it looks
    // like and steps the iterator past it, so that the loop does not read it as an option. When
    // the option is repeated, the last rate wins.
    if (arg == "--limit-rate" || arg.starts_with(LimitRateOption)) {
      std::string value;
      if (arg != "--limit-rate")
        value = arg.substr(LimitRateOption.size());
      else if (std::next(it) != args.end())
        value = *++it;
      else
        throw std::invalid_argument("--limit-rate needs a rate, such as 500K or 2M");
      options.limitRate = ParseRate(value);
      if (!options.limitRate)
        throw std::invalid_argument(
            "bad rate '" + value +
            "' for --limit-rate (bytes per second, such as 500K or 2M; 0 for no limit)");
    } else if (arg == "--headless")
      continue;
    else if (arg == "--full-check")
      options.fullCheck = true;
    else if (arg == "--start")
      options.start = true;
    else if (arg.starts_with(ReplaceFailedOption))
      options.replaceFailure = arg.substr(ReplaceFailedOption.size());
    else
      throw std::invalid_argument("unknown option '" + arg + "'");
  }
  return options;
}

std::vector<std::u16string> LoadStatusTexts() {
  std::vector<std::u16string> texts = {u"",
                                       u"Checking files",
                                       u"Checking ",
                                       u"Could not update files",
                                       u"Downloading ",
                                       u"Extracting ",
                                       u"You may start the game",
                                       u"All files are up to date",
                                       u"Downloading updates list",
                                       u"Update Failed",
                                       u"Loading...",
                                       u"Connection lost, trying again in %s s",
                                       u"Patching "};
  const auto resources = OwnResources();
  // Starts at 1 because position 0 stays empty. Text k replaces default k, and a text that is not
  // found leaves the default standing.
  for (std::uint32_t k = 1; k < StatusTextCount; ++k)
    if (const TResource* text = FindResource(resources, TResourceType::String, k))
      texts[k] = Utf8ToUtf16(text->data);
  return texts;
}

DownloadSettings TerminalSettings(TTerminalView& view, TUiThread& ui,
                                  const std::vector<std::u16string>& texts) {
  // The settings hold only pointers to the controls, the texts and the loop, so the caller must
  // keep all of them alive until the run is over.
  DownloadSettings s;
  s.status_label = &view.lblStatus;
  s.download_label = &view.downloadStatus;
  s.speed_label = &view.speedStatus;
  s.file_bar = &view.file_progress;
  s.total_bar = &view.total_progress;
  s.start_button = &view.StartBtn;
  s.check_button = &view.FullCheckBtn;
  s.texts = &texts;
  s.ui = &ui;
  s.dialogs = &view;
  return s;
}

int RunHeadless(int argc, char** argv) {
  HeadlessOptions options;
  try {
    options = ParseHeadlessOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "launcher: %s\nTry 'launcher --help'.\n", error.what());
    return ExitUsage;
  }

  TTerminalView view(stdout, stderr, IsTerminal(stdout));
  try {
    LoadSettings(view);
  } catch (const std::exception& error) {
    // A missing configuration has shown its own message already.
    if (std::strcmp(error.what(), "No resource!") != 0)
      view.MessageBox(Utf8ToUtf16(error.what()), u"Error", TMsgIcon::Error);
    return ExitFailed;
  }
  // Comes after LoadSettings so that the rate from the command line wins over the configured one.
  if (options.limitRate) AppSettings.player.limit_rate = *options.limitRate;
  // The update still runs; only the game stays unstarted.
  if (!IsSafeGamePath(AppSettings.run_custom))
    view.MessageBox(Utf8ToUtf16(BadGamePathMessage(AppSettings.run_custom)), u"Error", TMsgIcon::Error);

  // The lock object lives until the function returns, so it spans the whole run and also the start
  // of the game.
  const platform::TFolderLock lock(platform::ExecutableFolder());
  if (const auto refusal = platform::FolderRefusal(lock, platform::ExecutableFolder())) {
    view.MessageBox(refusal->text, u"Error", TMsgIcon::Error);
    // Only a busy folder keeps its own status; every other refusal becomes the general failure.
    return refusal->exitStatus == ExitBusy ? ExitBusy : ExitFailed;
  }

  const std::vector<std::u16string> texts = LoadStatusTexts();
  // Constructing the loop makes this thread its UI thread, so Run must be called from here as
  // well.
  TTaskLoop loop;
  THeadlessApplication application(options);
  TTaskbarHolder noTaskbar;  // a terminal has no task bar entry

  DownloadSettings settings = TerminalSettings(view, loop, texts);
  settings.update_url = AppSettings.update_url;
  settings.run_custom = AppSettings.run_custom;
  // Like the window's full-check button: a requested full check leaves the backup folder alone.
  settings.make_backup = options.fullCheck ? false : AppSettings.make_backup;
  settings.full_check = options.fullCheck;
  settings.replace_failure = Utf8ToUtf16(options.replaceFailure);

  // Ctrl+C or a TERM from outside ends the run at once and cleanly, rather than mid-write.
  platform::CatchStopSignals();
  // Declared outside the block so that the result outlives the run, which is destroyed before the
  // view is finished.
  TRunOutcome outcome = TRunOutcome::Running;
  {
    TDownloaderThread run(&AppSettings.stored_timestamp, &noTaskbar, settings, application,
                          platform::ExecutableFolder());
    run.Start();
    // The run waits on the loop for every control change, so the loop serves it until it ends.
    loop.Run([&run] { return run.Finished(); });
    // Waiting any earlier would block the very thread that the run needs for its control changes.
    run.WaitFor();
    outcome = run.Outcome();
  }
  // Closes the in-place line first, so that a message from StartGame begins on a fresh one.
  view.Finish();

  // The game is not started here even with --start: the option is among the relaunch arguments and
  // is left to the new launcher.
  if (outcome == TRunOutcome::HandedOver) return ExitUpToDate;
  const int status = view.lblStatus.Tag();
  // A completed run is not enough by itself: one that ends with tag 9, "Update Failed", still
  // returns ExitFailed.
  if (outcome != TRunOutcome::Completed || (status != StatusReady && status != StatusUpToDate))
    return ExitFailed;
  return options.start ? StartGame(AppSettings.run_custom) : ExitUpToDate;
}

}  // namespace gatehouse::headless
