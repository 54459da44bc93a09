#include "gui/update_run.h"

#include <QApplication>

#include "engine/downloader_thread.h"

namespace gatehouse::gui {

TQtApplication::TQtApplication() : FTitle(QApplication::applicationDisplayName().toStdU16String()) {}

void TQtApplication::Terminate() {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

TRunFactory UpdateRunFactory(TApplicationPort& application, std::filesystem::path launcherFolder) {
  return [&application, folder = std::move(launcherFolder)](
             const DownloadSettings& settings, std::int64_t* storedTimestamp, const TTaskbarHolder* taskbar) {
    return std::make_unique<TDownloaderThread>(storedTimestamp, taskbar, settings, application, folder);
  };
}

}  // namespace gatehouse::gui
