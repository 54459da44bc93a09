#include "gui/update_run.h"

#include <QApplication>

#include "engine/downloader_thread.h"

namespace gatehouse::gui {

TQtApplication::TQtApplication() : FTitle(QApplication::applicationDisplayName().toStdU16String()) {}

void TQtApplication::Terminate() {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

TRunFactory UpdateRunFactory(TApplicationPort& application, std::filesystem::path launcherFolder,
                             std::u16string replaceFailure) {
  return [&application, folder = std::move(launcherFolder), failure = std::move(replaceFailure)](
             const DownloadSettings& settings, std::int64_t* storedTimestamp, const TTaskbarHolder* taskbar) {
    DownloadSettings withFailure = settings;
    withFailure.replace_failure = failure;
    return std::make_unique<TDownloaderThread>(storedTimestamp, taskbar, withFailure, application, folder);
  };
}

}  // namespace gatehouse::gui
