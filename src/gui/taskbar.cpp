/*
 * Reports update progress to the desktop by D-Bus signals. Each setter changes its part of the
 * stored state and calls Send, which emits all three properties, so a signal never depends on an
 * earlier one. MakeTaskbar decides whether there is a bus to send on and otherwise returns an
 * empty holder.
 */
#include "gui/taskbar.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>

namespace gatehouse {

// The path ends in a hash of the URI because a D-Bus path element allows only letters, digits and
// underscores.
TLauncherEntryTaskbar::TLauncherEntryTaskbar(QDBusConnection bus, QString appUri)
    : FBus(std::move(bus)),
      FAppUri(std::move(appUri)),
      FObjectPath(QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(qHash(FAppUri))) {}

void TLauncherEntryTaskbar::SetProgressState(TTaskbarState state) {
  // The entry knows no busy-without-value state: that one shows as no progress.
  FVisible =
      state == TTaskbarState::Normal || state == TTaskbarState::Error || state == TTaskbarState::Paused;
  FUrgent = state == TTaskbarState::Error;
  Send();
}

void TLauncherEntryTaskbar::SetProgressValue(std::int64_t completed, std::int64_t total) {
  // A total of zero or less gives 0 instead of a division by zero; 25 of 100 gives 0.25 and 150 of
  // 100 is held at 1.
  FProgress =
      total > 0 ? std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  Send();
}

void TLauncherEntryTaskbar::Send() {
  QDBusMessage signal = QDBusMessage::createSignal(
      FObjectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), FProgress);
  properties.insert(QStringLiteral("progress-visible"), FVisible);
  properties.insert(QStringLiteral("urgent"), FUrgent);
  signal << FAppUri << properties;
  FBus.send(signal);
}

TTaskbarHolder MakeTaskbar() {
  // Only an announced bus: asking Qt for the session bus otherwise may auto-launch a daemon.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Either sign is enough: a non-empty address, or an entry named bus in the runtime folder.
  const bool announced =
      (address && *address) ||
      (runtime && *runtime && QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")));
  if (!announced) return nullptr;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  QString id = QGuiApplication::desktopFileName();
  if (id.isEmpty()) id = QStringLiteral("gatehouse-launcher");
  return std::make_unique<TLauncherEntryTaskbar>(bus, QStringLiteral("application://%1.desktop").arg(id));
}

}  // namespace gatehouse
