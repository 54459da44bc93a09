#pragma once
// Progress on the desktop's launcher entry: the com.canonical.Unity.LauncherEntry "Update" signal
// on the session D-Bus, which docks and task bars (KDE Plasma, Dash to Dock, Unity) show on the
// application's button.

#include <QDBusConnection>
#include <QString>

#include "engine/base/ports.h"

namespace gatehouse {

class TLauncherEntryTaskbar : public TTaskbarPort {
 public:
  // appUri: "application://<desktop file id>"
  TLauncherEntryTaskbar(QDBusConnection bus, QString appUri);

  // Callable from any thread (a D-Bus send is thread-safe); reports never block.
  void SetProgressState(TTaskbarState state) override;
  void SetProgressValue(std::int64_t completed, std::int64_t total) override;

 private:
  void Send();

  QDBusConnection FBus;
  QString FAppUri;
  QString FObjectPath;
  bool FVisible = false;
  bool FUrgent = false;
  double FProgress = 0;
};

// The taskbar object for this session: empty when there is no session bus to reach.
TTaskbarHolder MakeTaskbar();

}  // namespace gatehouse
