// Whether the launcher finds a display to show its window on. A Wayland socket counts only when a
// compositor answers on it and Qt has its Wayland platform plugin; otherwise Qt would abort.

#include <gtest/gtest.h>

#include <QLibraryInfo>

#include "gui/gui.h"
#include "support/environment.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

TEST(DisplayAvailable, AWaylandSocketCountsOnlyWhenItAnswersAndQtHasItsPlugin) {
  TSandbox sandbox;
  const fs::path withPlugin = sandbox / "with", withoutPlugin = sandbox / "without";
  WriteAll(withPlugin / "platforms" / "libqwayland-generic.so", "");
  fs::create_directories(withoutPlugin / "platforms");
  TUnixListener live(sandbox / "wayland-1"), stale(sandbox / "wayland-2");
  ASSERT_TRUE(live.Listening() && stale.Listening());
  stale.Close();
  // Where Qt itself has the plugin, a Qt without it cannot be shown here.
  const bool installed = fs::exists(fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                                    "platforms" / "libqwayland-generic.so");
  const struct {
    const char* wayland;
    const fs::path& plugins;
    bool available;
  } cases[] = {
      {"wayland-1", withPlugin, true},
      {"wayland-2", withPlugin, false},  // the compositor has gone
      {"wayland-3", withPlugin, false},  // no socket at all
      {"wayland-1", withoutPlugin, false},
  };
  for (const auto& c : cases) {
    if (installed && &c.plugins == &withoutPlugin) continue;
    const TEnvironment environment({{"QT_QPA_PLATFORM", nullptr},
                                    {"DISPLAY", nullptr},
                                    {"WAYLAND_DISPLAY", c.wayland},
                                    {"XDG_RUNTIME_DIR", sandbox.Path().c_str()},
                                    {"QT_PLUGIN_PATH", c.plugins.c_str()},
                                    {"QT_QPA_PLATFORM_PLUGIN_PATH", nullptr}});
    EXPECT_EQ(gui::DisplayAvailable(), c.available) << c.wayland << " " << c.plugins;
  }
}

}  // namespace
}  // namespace gatehouse::test
