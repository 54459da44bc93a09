/*
 * Copies the application's title for the run and turns the run's request to end into a quit queued
 * on the application's thread.
 */
#include "gui/update_run.h"

#include <QApplication>

namespace gatehouse::gui {

TQtApplication::TQtApplication() : FTitle(QApplication::applicationDisplayName().toStdU16String()) {}

void TQtApplication::Terminate() {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace gatehouse::gui
