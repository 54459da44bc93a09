// Taskbar progress over a private session bus, as a dock would see it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/taskbar.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// The command builtin needs a shell, and its exit status is 0 when the program is found. The name
// goes into the command line unquoted, so pass plain program names.
bool OnPath(const char* program) {
  return RunProgram({"/bin/sh", "-c", std::string("command -v ") + program}) == 0;
}

TEST(Taskbar, NoBusLeavesTheHolderEmpty) {
  // Copied into a string because the pointer from getenv may not survive the change to the
  // environment below.
  const std::string address =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Without an address, a bus library may still try the socket named bus in this folder, so it
  // must lead nowhere too.
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_EQ(MakeTaskbar(), nullptr);
  if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

TEST(Taskbar, ProgressGoesOutAsLauncherEntryUpdates) {
  if (!OnPath("dbus-daemon") || !OnPath("dbus-monitor"))
    GTEST_SKIP() << "dbus-daemon or dbus-monitor is missing";
  TSandbox work;
  const fs::path socket = work / "bus";
  const std::string address = "unix:path=" + socket.string();
  // The policy lets clients eavesdrop, so the monitor can see signals that are not addressed to
  // it.
  WriteAll(work / "bus.conf",
           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" +
               address +
               "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // With --nofork the daemon stays the direct child instead of detaching, so the process held here
  // is the bus itself.
  TChildProcess bus({"dbus-daemon", "--nofork", "--config-file=" + (work / "bus.conf").string()},
                    work / "bus.log");
  ASSERT_TRUE(waitFor([&] { return fs::exists(socket); })) << ReadAll(work / "bus.log");
  TChildProcess monitor(
      {"dbus-monitor", "--address", address, "interface='com.canonical.Unity.LauncherEntry'"},
      work / "monitor.log");
  // A bus does not keep signals for late listeners. NameAcquired in the log shows that the monitor
  // is connected, so no update can go out before it listens.
  ASSERT_TRUE(waitFor([&] {
    return ReadAll(work / "monitor.log").find("NameAcquired") != std::string::npos;
  })) << ReadAll(work / "monitor.log");

  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  TTaskbarHolder taskbar = MakeTaskbar();
  ASSERT_NE(taskbar, nullptr);
  taskbar->SetProgressState(TTaskbarState::Normal);
  // 1 of 4 is the "double 0.25" looked for below.
  taskbar->SetProgressValue(1, 4);
  taskbar->SetProgressState(TTaskbarState::NoProgress);
  // Each update carries the whole state: the value and whether it shows.
  EXPECT_TRUE(waitFor([&] {
    const std::string log = ReadAll(work / "monitor.log");
    // The value may stand in any update from the first on, but the hidden state must be in the
    // last one, which NoProgress sent; an earlier "boolean false" does not count.
    const auto last = log.rfind("member=Update");
    return last != std::string::npos &&
           log.find("double 0.25", log.find("member=Update")) != std::string::npos &&
           log.find("boolean false", log.find("progress-visible", last)) != std::string::npos;
  })) << ReadAll(work / "monitor.log");
  EXPECT_NE(ReadAll(work / "monitor.log").find("application://gatehouse-launcher.desktop"),
            std::string::npos);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace gatehouse::test
