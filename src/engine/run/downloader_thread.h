#pragma once
// One update run on its own worker thread: fetch files.xml, read it, replace the launcher when the
// server has another one, otherwise check the installation quickly or fully, fetch what differs,
// and store the manifest's timestamp once everything has arrived. The run drives the front end
// through the ports only, so the GUI, the terminal and the tests create it alike.
//
// Threads: the constructor, Start and the destructor run on the front end's UI thread; Execute on
// the run's own thread, which reaches the controls through TUiThread::Synchronize and waits.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/file.h"
#include "engine/base/app_port.h"
#include "engine/base/download_settings.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"
#include "engine/state/run_state.h"

namespace gatehouse {

// How a finished run ended, for front ends that report it (the terminal's exit status).
enum class TRunOutcome {
  Running,      // not finished yet
  Completed,    // the end state was reached; the status line tells how it went
  HandedOver,   // the self-replacement script was started and the application asked to end
  Interrupted,  // an error ended the run at once, without the end state
};

class TDownloaderThread : public TThread, public TRunState {
 public:
  // Created suspended: the caller starts it. The keys the update list must be signed with come from
  // the launcher's own configuration (AppSettings), whichever front end creates the run. When update_url is
  // empty or does not end with "/", shows "Address is not ending with \"/\"! (Did you use ConfigSmith?)"
  // (caption "Error") and ends the process with exit status 1 before any thread exists. storedTimestamp and
  // the taskbar holder belong to the window and outlive the run; launcherFolder is the installation folder.
  TDownloaderThread(std::int64_t* storedTimestamp, const TTaskbarHolder* taskbarHolder,
                    const DownloadSettings& settings, TApplicationPort& application,
                    std::filesystem::path launcherFolder);
  // Asks a running run to stop (requests end at once, the local check between files) and waits for it. Until
  // it has ended, the run may still wait in TUiThread::Synchronize, so a front end that destroys a running
  // run on its UI thread must keep serving that thread's tasks meanwhile (or wait for Finished()
  // while it does); a plain blocking wait there would never return.
  ~TDownloaderThread() override;

  // Terminate() or a stop signal.
  bool StopRequested() const override;

  // Valid once Finished().
  TRunOutcome Outcome() const { return FOutcome; }

  std::int64_t* storedTimestamp;
  TApplicationPort& application;
  std::filesystem::path launcherPath;  // the running executable, whose digest decides a replacement

 protected:
  void Execute() override;

 private:
  // Returns the outcome; errors escape to Execute, which shows them.
  TRunOutcome Run();
  void EndState();
  // An update list that a launcher trusting keys does not act on: the box, status 3, end state.
  TRunOutcome Refuse(const std::u16string& text);
  void EmptyBackupFolder();

  TRunOutcome FOutcome = TRunOutcome::Running;
};

// Puts every entry larger than SingleFetchLimit ahead of the others in one pass; the large ones
// keep their order, the sentinel stays last.
void OrderFetchList(FileList& list);

// Makes sure libcurl's global state exists: initialised at the first call of the process and
// cleaned up when the process ends. Stops the process when libcurl cannot initialise.
void EnsureCurlGlobal();

}  // namespace gatehouse
