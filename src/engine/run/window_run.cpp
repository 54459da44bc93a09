/*
 * Prepares a launcher window and carries its update runs from creation to end.
 * PrepareLauncherWindow fills AppSettings from the bundle's resources, and WindowRunSettings
 * copies the address and the game from there into a run's record, so loading has to come first.
 * That record goes to the factory made by UpdateRunFactory, which adds the replacement failure and
 * builds the worker thread; StopWindowRun ends and frees it. WindowTitle and BundleLayout read the
 * resources directly and do not depend on AppSettings.
 */
#include "engine/run/window_run.h"

#include <chrono>
#include <thread>

#include "core/replace_script.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "engine/base/settings.h"
#include "engine/run/downloader_thread.h"
#include "platform/desktop_entry.h"

namespace gatehouse {

TRunFactory UpdateRunFactory(TApplicationPort& application, std::filesystem::path launcherFolder,
                             std::u16string replaceFailure) {
  // The folder and the failure text live in the closure, so it can build several runs after this
  // function has returned. The application is held by reference and must outlive the factory.
  return [&application, folder = std::move(launcherFolder), failure = std::move(replaceFailure)](
             const DownloadSettings& settings, std::int64_t* storedTimestamp, const TTaskbarHolder* taskbar) {
    // The caller's record is const, so the failure text goes into a copy.
    DownloadSettings withFailure = settings;
    withFailure.replace_failure = failure;
    return std::make_unique<TDownloaderThread>(storedTimestamp, taskbar, withFailure, application, folder);
  };
}

std::u16string ReplaceFailure(int argc, char** argv) {
  // Starts at 1 to pass over the program name; the first matching argument wins. An argument that
  // is only the prefix gives an empty reason, the same as no such argument.
  for (int i = 1; i < argc; ++i)
    if (std::string_view arg = argv[i]; arg.starts_with(ReplaceFailedOption))
      return Utf8ToUtf16(arg.substr(ReplaceFailedOption.size()));
  return {};
}

std::u16string ShortcutDescription(const std::u16string& gameName) {
  return u"Play " + (gameName.empty() ? std::u16string(u"KORVANTEL") : gameName);
}

std::u16string WindowTitle(const std::vector<TResource>& resources, const FormLayout& layout,
                           std::u16string fallback) {
  // A missing block, one that does not decode and an empty game_name all fall through to the
  // caption.
  if (const TResource* block = FindResource(resources, TResourceType::RawData, SettingsResourceId))
    if (const auto fields = DecodeSettingsBlock(block->data); fields && !fields->game_name.empty())
      return fields->game_name;
  // A caption that is present but empty is still taken; fallback serves only a layout without that
  // key.
  if (const auto caption = layout.form.find("caption"); caption != layout.form.end())
    return Utf8ToUtf16(caption->second);
  return fallback;
}

FormLayout BundleLayout(const std::vector<TResource>& resources) {
  const TResource* layout = FindResource(resources, TResourceType::Layout, "TMAINFORM");
  if (!layout) throw TError("No window layout in this launcher");
  return ParseLayout(layout->data);
}

void PrepareLauncherWindow(TDialogs& dialogs, const std::filesystem::path& launcherPath,
                           const std::vector<TResource>& resources,
                           const std::function<void(const std::string&)>& showError) {
  const std::filesystem::path folder = launcherPath.parent_path();
  LoadSettings(dialogs, folder, [&resources](std::uint32_t id) -> std::optional<std::string> {
    const TResource* r = FindResource(resources, TResourceType::RawData, id);
    return r ? std::optional<std::string>(r->data) : std::nullopt;
  });
  if (!IsSafeGamePath(AppSettings.run_custom)) showError(BadGamePathMessage(AppSettings.run_custom));
  if (!AppSettings.skip_shortcut) {
    // A missing icon is no error: the shortcut is then requested with empty icon data.
    const TResource* icon = FindResource(resources, TResourceType::RawData, "ICON");
    // A shortcut is a courtesy: one that cannot be written (a read-only file, a folder the system
    // guards) is reported, and the window is set up all the same.
    RunGuarded(
        [&] {
          platform::CreateDesktopIcon(launcherPath, AppSettings.shortcut_name, folder,
                                      ShortcutDescription(AppSettings.game_name),
                                      icon ? icon->data : std::string());
        },
        showError);
  }
}

void RunGuarded(const std::function<void()>& handler,
                const std::function<void(const std::string&)>& showError) {
  // The second catch takes whatever does not derive from std::exception. It has no text to pass
  // on, so showError gets an empty string.
  try {
    handler();
  } catch (const std::exception& e) {
    showError(e.what());
  } catch (...) {
    showError({});
  }
}

DownloadSettings WindowRunSettings(const TWindowControls& controls, bool fullCheck, bool makeBackup,
                                   const std::vector<std::u16string>& texts, TUiThread& ui, TDialogs& dialogs,
                                   TButtonPort& noGame) {
  DownloadSettings settings;
  settings.update_url = AppSettings.update_url;
  settings.run_custom = AppSettings.run_custom;
  settings.make_backup = makeBackup;
  settings.full_check = fullCheck;
  settings.status_label = controls.status_label;
  settings.download_label = controls.download_label;
  settings.speed_label = controls.speed_label;
  settings.file_bar = controls.file_bar;
  settings.total_bar = controls.total_bar;
  settings.start_button = IsSafeGamePath(AppSettings.run_custom) ? controls.start_button : &noGame;
  settings.check_button = controls.check_button;
  // The record keeps addresses only, so the texts, the UI thread, the dialogs, noGame and the
  // controls must outlive the runs made from it.
  settings.texts = &texts;
  settings.ui = &ui;
  settings.dialogs = &dialogs;
  return settings;
}

void StopWindowRun(std::unique_ptr<TThread>& run, const std::function<void()>& servePending) {
  if (!run) return;
  run->Terminate();
  // A run that was never started is not waited for. Without servePending, a worker inside
  // Synchronize and this loop would wait for each other.
  while (run->Started() && !run->Finished()) {
    servePending();
    // The short pause keeps the loop from occupying a processor core while requests are still
    // served about every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.reset();
}

}  // namespace gatehouse
