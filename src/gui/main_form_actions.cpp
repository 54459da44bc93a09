// What the foreground's buttons do.

#include <QDesktopServices>
#include <QUrl>

#include "core/text.h"
#include "engine/base/settings.h"
#include "gui/image_button.h"
#include "gui/main_form.h"
#include "platform/game.h"

namespace gatehouse {

void TMainForm::StartBtnClick() {
  // A game that did not start leaves the launcher open, with the reason, to try again.
  const auto started = platform::StartGame(FServices.launcherPath.parent_path(), AppSettings.run_custom);
  if (!started.ok) {
    FServices.dialogs->MessageBox(platform::GameNotStartedText(AppSettings.run_custom, started.error),
                                  u"Error", TMsgIcon::Error);
    return;
  }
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
