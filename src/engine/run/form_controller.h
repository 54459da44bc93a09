#pragma once
// TFormController: what the launcher window does alike on every toolkit, below the front ends: the
// bundle's resources and texts, the fonts, the language switch, the background's first steps, the
// update runs it starts and stops, the progress it shows once a frame, and a stop signal from the
// console. A front end keeps one per window, draws the controls and forwards its events here.
// UI thread only, unless a member says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "engine/base/ports.h"
#include "engine/base/thread.h"
#include "engine/run/window_run.h"
#include "engine/state/progress.h"

namespace gatehouse {

// What a window is given rather than reach for, so that tests can hand in their own.
struct TFormContext {
  std::vector<TResource> resources;  // the bundle: pack, texts, fonts, pictures, links, icon
  TUiThread* ui = nullptr;
  TDialogs* dialogs = nullptr;
  TRunFactory runFactory;
  std::filesystem::path launcherPath;    // the launcher's own executable
  std::function<void(int status)> exit;  // ends the process at once
  std::u16string title;  // the windows' title and the error boxes' caption; empty: the layout's caption
};

// The two buttons whose pictures come from the image pack, one set per language.
enum class TLanguageButton { FullCheck, Start };

class TFormController {
 public:
  // showError: the standard error box. The context's members must outlive the controller.
  TFormController(const TFormContext& context, std::function<void(const std::string&)> showError);
  // Asks a running update run to stop and waits for it.
  ~TFormController();
  TFormController(const TFormController&) = delete;
  TFormController& operator=(const TFormController&) = delete;

  const std::string* Resource(TResourceType type, std::uint32_t id) const;
  const std::string* Resource(TResourceType type, std::string_view name) const;
  // String resource number; empty when there is none.
  std::u16string LoadText(int number) const;

  // Hands the image pack's bytes to assign. Without its pack (missing, or assign throws) the
  // launcher cannot draw its window: like a damaged bundle, that ends the process.
  void LoadPack(const std::function<void(const std::string& bytes)>& assign);
  // Registers each language's font with add (false: refused). A font that is missing, empty or
  // refused shows a "Failure" box naming the step and ends the process.
  void LoadFonts(const std::function<bool(const std::string& bytes)>& add);

  // The background's first steps (PrepareLauncherWindow): errors go to showError, one box each,
  // and the set-up goes on.
  void PrepareBackground();

  // What a language change asks of the window: the labels' face and reading direction, and the
  // pack pictures of a button (disabled, then normal and pressed, then hovered).
  struct TLanguageView {
    std::function<void(const std::u16string& face, bool rightToLeft)> setLabelFaces;
    std::function<void(TLanguageButton button, int disabledId, int upId, int overId)> setPictures;
  };
  // Loads the current language's texts; the status label (when its Tag is set) shows its text
  // again, followed by variablePart for a negative Tag.
  void ApplyLanguage(const std::u16string& variablePart, TLabelPort& status, const TLanguageView& view);
  // Switches to the language at base (0 or 100), keeping what follows the status text.
  void SwitchLanguage(int base, TLabelPort& status, const TLanguageView& view);
  const std::vector<std::u16string>& Texts() const { return FTexts; }
  int Language() const { return FLanguage; }

  // Replaces the current run by a new one driving controls, and starts it.
  void StartRun(const TWindowControls& controls, bool fullCheck, bool makeBackup);
  void StopRun();
  bool RunActive() const;
  TThread* Updater() const { return FUpdater.get(); }
  TTaskbarHolder& Taskbar() { return FTaskbar; }
  const TTaskbarHolder& Taskbar() const { return FTaskbar; }

  // Called by the front end's timer, once a frame: shows what the run has published since the last
  // frame (the run never waits for it). Returns true when a stop signal (Ctrl+C, SIGTERM) asks the
  // launcher to end: the front end then ends its event loop the orderly way.
  bool Frame();
  // How often Frame is to be called.
  static constexpr int FrameMilliseconds = 33;

 private:
  const TFormContext& FContext;
  std::function<void(const std::string&)> FShowError;
  std::vector<std::u16string> FTexts;
  int FLanguage = 0;
  TTaskbarHolder FTaskbar;
  TProgressFeed FFeed;
  DownloadSettings FRunTargets;  // the controls and texts the current run drives
  std::unique_ptr<TThread> FUpdater;
  TButtonState FNoGame{false};  // the run's start button when run_custom is refused
};

// The launcher window's start, alike for every toolkit: the stop signals caught, the folder lock
// (another launcher busy in the folder: a box, BusyExitStatus), the bundle and its layout, the
// window title (the configured game_name, else the layout's caption, else fallbackTitle), then
// build, which makes the windows and runs the event loop. An error that reaches here is shown in
// the standard error box (an unknown one with an empty message) and gives exit status 1.
struct TLauncherWindowStart {
  std::vector<TResource> resources;
  FormLayout layout;
  std::u16string title;
  std::filesystem::path launcherPath;
  std::u16string replaceFailure;  // ReplaceFailure of the command line

  // A window context of this start: the resources (moved there), the title, the launcher's path,
  // the ports given, runs of the update engine (UpdateRunFactory) and exit.
  void Fill(TFormContext& context, TUiThread& ui, TDialogs& dialogs, TApplicationPort& application,
            std::function<void(int status)> exit);
};
// The launcher's two windows: MainForm, created first (the main window), then MainFormFG over it,
// each set up and shown. The foreground goes first when the pair goes.
template <typename Form>
struct TWindowPair {
  template <typename Services>
  TWindowPair(const FormLayout& layout, Services& services) {
    mainForm = std::make_unique<Form>(layout, services);
    mainForm->FormCreate();
    mainForm->ShowCentred();
    mainFormFG = std::make_unique<Form>(layout, services, mainForm.get());
    mainFormFG->FormCreate();
    mainFormFG->ShowCentred();
  }
  std::unique_ptr<Form> mainForm;
  std::unique_ptr<Form> mainFormFG;  // declared last: destroyed first
};

int RunLauncherWindow(TDialogs& dialogs, int argc, char** argv, std::u16string fallbackTitle,
                      const std::function<void(const std::u16string& title)>& setTitle,
                      const std::function<int(TLauncherWindowStart& start)>& build);

}  // namespace gatehouse
