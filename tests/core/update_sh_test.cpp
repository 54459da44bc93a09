// update.sh run by the real shell in a folder of stand-in launchers that write down how they were
// started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/replace_script.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// A launcher stand-in: appends "<tag> <its arguments>" to started.log in the working folder.
void WriteStandIn(const fs::path& path, const std::string& tag) {
  WriteAll(path, "#!/bin/sh\necho \"" + tag + " $*\" >> started.log\n");
  fs::permissions(path, fs::perms(0755));
}

// A command of the same name that always fails with a message, put first on the PATH.
void WriteFailing(const fs::path& shims, const std::string& command, const std::string& message) {
  WriteAll(shims / command, "#!/bin/sh\necho '" + message + "' >&2\nexit 1\n");
  fs::permissions(shims / command, fs::perms(0755));
}

TEST(UpdateShRun, TheOldLauncherGoesOnlyOnceTheNewOneIsInPlaceAndIsStartedAgainOtherwise) {
  struct Case {
    const char* name;
    std::string path;         // the manifest's launcher entry
    bool newCopy;             // the fetched copy is there
    std::string failing;      // a command that fails, or empty
    std::string started;      // the line started.log gets
    std::string launcherHas;  // what "Launcher" holds afterwards; empty: it is gone
  };
  const std::string failed = "old --headless " + std::string(ReplaceFailedOption);
  const Case cases[] = {
      {"renamed into place", "Launcher", true, "", "new --headless", "new"},
      {"under another name", "Other Name", true, "", "new --headless", ""},
      {"new copy missing", "Launcher", false, "", failed + "the new launcher is missing", "old"},
      {"rename fails", "Launcher", true, "mv", failed + "mv: Read-only file system", "old"},
      {"old one cannot be removed", "Other Name", true, "rm", failed + "rm: Operation not permitted", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSandbox folder;
    const fs::path shims = folder / "shims";
    fs::create_directories(shims);
    if (c.failing == "mv") WriteFailing(shims, "mv", "mv: Read-only file system");
    if (c.failing == "rm") WriteFailing(shims, "rm", "rm: Operation not permitted");
    WriteStandIn(folder / "Launcher", "old");
    const bool renameNew = c.path == "Launcher";
    if (c.newCopy) WriteStandIn(folder / (renameNew ? c.path + ".new" : c.path), "new");
    if (c.newCopy) fs::permissions(folder / (renameNew ? c.path + ".new" : c.path), fs::perms(0644));

    TChildProcess running({"sleep", "60"}, "/dev/null");  // the launcher that hands over
    const std::string script =
        BuildUpdateSh({running.Pid(), "Launcher", c.path, renameNew}, folder.Path().string(), "'--headless'");
    WriteAll(folder / "update.sh", script);
    const std::string path = "PATH=" + shims.string() + ":" + std::getenv("PATH");
    TChildProcess shell({"env", path, "/bin/sh", (folder / "update.sh").string()}, folder / "shell.log");
    // The handing-over launcher is reaped here as its parent would, so the script sees it gone. The
    // shell is reaped only once the launcher it started has written its whole line: the log exists
    // from the moment its redirection opens it, before the line is in.
    ASSERT_TRUE(waitFor([&] {
      running.Running();
      const std::string log = fs::exists(folder / "started.log") ? ReadAll(folder / "started.log") : "";
      return log.ends_with("\n") && !shell.Running();
    })) << script
        << ReadAll(folder / "shell.log");
    EXPECT_EQ(ReadAll(folder / "started.log"), c.started + "\n");
    EXPECT_FALSE(running.Running());
    EXPECT_FALSE(fs::exists(folder / "Launcher.new") && c.failing.empty());
    if (c.launcherHas.empty()) {
      EXPECT_FALSE(fs::exists(folder / "Launcher"));
    } else {
      EXPECT_NE(ReadAll(folder / "Launcher").find("\"" + c.launcherHas + " "), std::string::npos);
    }
    if (c.failing.empty()) {
      EXPECT_FALSE(fs::exists(folder / "update.sh"));
    }
  }
}

}  // namespace
}  // namespace gatehouse::test
