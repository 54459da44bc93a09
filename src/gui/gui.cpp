#include "gui/gui.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QApplication>
#include <QLibraryInfo>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "gui/main_form.h"
#include "gui/qt_ports.h"
#include "gui/update_run.h"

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
  TQtUiThread ui;
  TQtDialogs dialogs(ui);
  return RunLauncherWindow(
      dialogs, argc, argv, QApplication::applicationDisplayName().toStdU16String(),
      [](const std::u16string& title) {
        QApplication::setApplicationDisplayName(QString::fromStdU16String(title));
      },
      [&](TLauncherWindowStart& start) {
        TQtApplication application;
        TFormServices services;
        start.Fill(services, ui, dialogs, application, [](int status) { std::_Exit(status); });

        // MainForm is the main window, on the task bar; the foreground follows it.
        const TWindowPair<TMainForm> pair(start.layout, services);
        if (pair.mainForm->windowHandle() && pair.mainFormFG->windowHandle())
          pair.mainFormFG->windowHandle()->setTransientParent(pair.mainForm->windowHandle());
        return app.exec();
      });
}

}  // namespace gatehouse::gui
