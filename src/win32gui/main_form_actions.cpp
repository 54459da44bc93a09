// What the foreground's buttons do.

#include <shellapi.h>

#include "core/text.h"
#include "engine/base/settings.h"
#include "platform/game.h"
#include "win32gui/main_form.h"

namespace gatehouse::win32gui {

void TMainForm::StartBtnClick() {
  // A game that did not start leaves the launcher open, with the reason, to try again.
  const auto started = platform::StartGame(FServices.launcherPath.parent_path(), AppSettings.run_custom);
  if (!started.ok) {
    FServices.dialogs->MessageBox(platform::GameNotStartedText(AppSettings.run_custom, started.error),
                                  u"Error", TMsgIcon::Error);
    return;
  }
  // Posted: the window must outlive the click that is still being handled.
  if (TMainForm* mainForm = MainForm()) ::PostMessageW(mainForm->Handle(), WM_CLOSE, 0, 0);
}

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartRun(true, false);
}

void TMainForm::MinBtnClick() {
  // The foreground is owned by MainForm: it goes and comes back with it.
  if (TMainForm* mainForm = MainForm()) ::ShowWindow(mainForm->Handle(), SW_MINIMIZE);
}

void TMainForm::CloseBtnClick() {
  // At once: a payload being written is never installed half-done, its temporary file stays aside.
  FServices.exit(0);
}

void TMainForm::OpenLink(const std::string& key) {
  const auto it = FLinks.find(key);
  if (it == FLinks.end() || it->second.empty()) return;
  // Only web addresses: a link is never a way to run a program or open a file.
  if (!it->second.starts_with("http://") && !it->second.starts_with("https://")) return;
  const std::u16string address = Utf8ToUtf16(it->second);
  TMainForm* mainForm = MainForm();
  ::ShellExecuteW(mainForm ? mainForm->Handle() : Handle(), L"open", Wide(address), nullptr, nullptr,
                  SW_SHOW);
}

}  // namespace gatehouse::win32gui
