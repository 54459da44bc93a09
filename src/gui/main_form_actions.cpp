// What the foreground's buttons do.

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>

#include "core/text.h"
#include "engine/settings.h"
#include "gui/image_button.h"
#include "gui/main_form.h"
#include "platform/spawn.h"

namespace gatehouse {

void TMainForm::StartBtnClick() {
  // run_custom is relative to the launcher's folder, with the manifest's backslashes.
  std::string game = Utf16ToUtf8(AppSettings.run_custom);
  std::replace(game.begin(), game.end(), '\\', '/');
  // The game inherits the launcher's working folder; whether it started is not checked.
  platform::SpawnDetached(FServices.launcherPath.parent_path() / game, {});
  TMainForm* mainForm = FIsBackground ? this : FPartner;
  if (mainForm) mainForm->close();
}

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartRun(true, false);
}

void TMainForm::MinBtnClick() {
  TMainForm* mainForm = FIsBackground ? this : FPartner;
  if (mainForm) mainForm->showMinimized();
}

void TMainForm::CloseBtnClick() {
  // At once: a payload being written is never installed half-done, its temporary file stays aside.
  FServices.exit(0);
}

void TMainForm::OpenLink(const std::string& key) {
  const auto it = FLinks.find(key);
  if (it == FLinks.end() || it->second.empty()) return;
  QDesktopServices::openUrl(QUrl(QString::fromStdString(it->second)));
}

}  // namespace gatehouse
