#include "gui/gui.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

#include <cstdlib>

#include "core/text.h"
#include "engine/resources.h"
#include "gui/main_form.h"
#include "gui/qt_ports.h"
#include "gui/update_run.h"
#include "platform/process.h"

namespace gatehouse::gui {

bool DisplayAvailable() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

int RunGui(int argc, char** argv) {
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("gatehouse-launcher"));
  TQtUiThread ui;
  TQtDialogs dialogs(ui);
  try {
    TFormServices services;
    services.resources = OwnResources();
    const TResource* layoutResource = FindResource(services.resources, TResourceType::Layout, "TMAINFORM");
    if (!layoutResource) throw TError("No window layout in this launcher");
    const FormLayout layout = ParseLayout(layoutResource->data);
    if (const auto caption = layout.form.find("caption"); caption != layout.form.end())
      QApplication::setApplicationDisplayName(QString::fromStdString(caption->second));
    services.ui = &ui;
    services.dialogs = &dialogs;
    services.launcherPath = platform::ExecutablePath();
    TQtApplication application;
    services.runFactory = UpdateRunFactory(application, services.launcherPath.parent_path());
    services.exit = [](int status) { std::_Exit(status); };

    // MainForm first: it is the main window, on the task bar; the foreground follows it.
    auto mainForm = std::make_unique<TMainForm>(layout, services);
    mainForm->FormCreate();
    mainForm->ShowCentred();
    auto mainFormFG = std::make_unique<TMainForm>(layout, services, mainForm.get());
    mainFormFG->FormCreate();
    mainFormFG->ShowCentred();
    if (mainForm->windowHandle() && mainFormFG->windowHandle())
      mainFormFG->windowHandle()->setTransientParent(mainForm->windowHandle());
    const int status = app.exec();
    mainFormFG.reset();
    mainForm.reset();
    return status;
  } catch (const std::exception& e) {
    dialogs.MessageBox(Utf8ToUtf16(e.what()), QApplication::applicationDisplayName().toStdU16String(),
                       TMsgIcon::Error);
    return 1;
  } catch (...) {
    // Not one of ours: shown the same way, with an empty message.
    dialogs.MessageBox(u"", QApplication::applicationDisplayName().toStdU16String(), TMsgIcon::Error);
    return 1;
  }
}

}  // namespace gatehouse::gui
