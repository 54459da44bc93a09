#include "gui/gui.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "core/text.h"
#include "engine/resources.h"
#include "gui/main_form.h"
#include "gui/qt_ports.h"
#include "gui/update_run.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "platform/stop_signal.h"

namespace gatehouse::gui {

namespace {

// An environment variable's value; null when it is unset or empty.
const char* EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Whether something listens on the Unix socket: a compositor that has gone leaves its socket file.
bool SocketAnswers(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.empty() || name.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  struct TSocket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~TSocket() {
      if (fd >= 0) ::close(fd);
    }
  } socket;
  return socket.fd >= 0 &&
         ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// Whether Qt can find its Wayland platform plugin (a Qt built or installed without it cannot show
// a window on Wayland), in the folders Qt searches for platform plugins.
bool WaylandPluginPresent() {
  std::vector<std::filesystem::path> folders;
  if (const char* platforms = EnvValue("QT_QPA_PLATFORM_PLUGIN_PATH")) folders.emplace_back(platforms);
  if (const char* paths = EnvValue("QT_PLUGIN_PATH"))
    for (const QString& path : QString::fromLocal8Bit(paths).split(u':', Qt::SkipEmptyParts))
      folders.push_back(std::filesystem::path(path.toStdString()) / "platforms");
  folders.push_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                    "platforms");
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("libqwayland")) return true;
  }
  return false;
}

}  // namespace

bool DisplayAvailable() {
  if (EnvValue("QT_QPA_PLATFORM")) return true;
  if (const char* wayland = EnvValue("WAYLAND_DISPLAY")) {
    const char* runtime = EnvValue("XDG_RUNTIME_DIR");
    const std::filesystem::path socket = wayland[0] == '/'
                                             ? std::filesystem::path(wayland)
                                             : std::filesystem::path(runtime ? runtime : "") / wayland;
    // Qt aborts on a compositor that does not answer, and on Wayland without its plugin.
    if (SocketAnswers(socket) && WaylandPluginPresent()) return true;
  }
  // A DISPLAY left over from another session (a remote shell, say) names a server that is not
  // there; Qt would abort on it, so the X server is asked first.
  if (!EnvValue("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

int RunGui(int argc, char** argv) {
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("gatehouse-launcher"));
  // SIGINT or SIGTERM ends the launcher the orderly way: the loop ends, and the windows, as they
  // go, stop the run, which sees the same signal and cleans up after itself.
  platform::CatchStopSignals();
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, [] {
    if (platform::StopSignalled()) QCoreApplication::quit();
  });
  stopWatch.start(100);
  TQtUiThread ui;
  TQtDialogs dialogs(ui);
  const platform::TFolderLock lock(platform::ExecutableFolder());
  if (const auto refusal = platform::FolderRefusal(lock, platform::ExecutableFolder())) {
    dialogs.MessageBox(refusal->text, u"Error", TMsgIcon::Error);
    return refusal->exitStatus;
  }
  try {
    TFormServices services;
    services.resources = OwnResources();
    const FormLayout layout = BundleLayout(services.resources);
    if (const auto caption = layout.form.find("caption"); caption != layout.form.end())
      QApplication::setApplicationDisplayName(QString::fromStdString(caption->second));
    services.ui = &ui;
    services.dialogs = &dialogs;
    services.launcherPath = platform::ExecutablePath();
    TQtApplication application;
    services.runFactory =
        UpdateRunFactory(application, services.launcherPath.parent_path(), ReplaceFailure(argc, argv));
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
