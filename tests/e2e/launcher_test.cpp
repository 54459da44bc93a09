// The launcher end to end: real processes (publish, configsmith, the launcher itself) against a
// published tree served by PHP's built-in server on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "core/bundle.h"
#include "core/settings_block.h"
#include "core/text.h"
#include "e2e_fixture.h"
#include "engine/redirect_server.h"
#include "engine/scripted_server.h"
#include "support/environment.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// Bytes that compress a little, different per seed.
std::string Noise(std::uint32_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 11);
  }
  return out;
}

struct LauncherTest : TE2eTest {
  void SetUp() override {
    // The game starts by leaving a mark beside itself, so that --start can be seen.
    WriteAll(game / "bin" / "game", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
    WriteAll(game / "data" / "maps" / "town.map", Noise(1, 200'000));
    WriteAll(game / "data" / "caf\u00e9 menu.txt", "non-ASCII name");
    WriteAll(game / "readme.txt", "version 1");
    fs::create_directories(install);
  }

  void Publish(const std::string& timestamp, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{(BinDir() / "publish").string(),
                                  game.string(),
                                  tree.string(),
                                  "--with-script",
                                  "--timestamp",
                                  timestamp};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunProgram(argv, work / "publish.log"), 0) << ReadAll(work / "publish.log");
  }
  void Serve() { server = std::make_unique<TPhpServer>(tree, false); }

  void ExpectInLine() {
    for (const auto& item : fs::recursive_directory_iterator(game)) {
      if (!item.is_regular_file() || item.path().filename() == "launcher") continue;
      const fs::path copy = install / fs::relative(item.path(), game);
      EXPECT_EQ(ReadAll(copy), ReadAll(item.path())) << copy;
    }
  }
};

TEST_F(LauncherTest, FirstRunFetchesEverythingAndTheSecondFindsItUpToDate) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl());

  std::string out;
  ASSERT_EQ(Launch({"--headless", "--start"}, out), 0) << out;
  EXPECT_NE(out.find("You may start the game"), std::string::npos) << out;
  ExpectInLine();
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1234));
  EXPECT_TRUE(waitFor([&] { return fs::exists(install / "bin" / "started"); })) << "the game was not started";

  const auto requests = PayloadRequests();
  const auto written = fs::last_write_time(install / "readme.txt");
  const auto stored = fs::last_write_time(dataDat);
  // A display that is not there (one left over from another session, or a compositor that has
  // gone) is no display: the launcher runs in the terminal instead of failing to start its window.
  const fs::path runtime = work / "runtime";
  fs::create_directories(runtime);
  TUnixListener(runtime / "wayland-9").Close();
  ASSERT_TRUE(fs::is_socket(runtime / "wayland-9"));
  const struct {
    const char* display;
    const char* wayland;
  } gone[] = {
      {":97", nullptr},        // no X server answers there
      {nullptr, "wayland-9"},  // a socket file nobody listens on
  };
  for (const auto& c : gone) {
    TEnvironment env({{"DISPLAY", c.display},
                      {"WAYLAND_DISPLAY", c.wayland},
                      {"XDG_RUNTIME_DIR", runtime.c_str()},
                      {"QT_QPA_PLATFORM", nullptr}});
    ASSERT_EQ(Launch({}, out), 0) << out;
    EXPECT_NE(out.find("All files are up to date"), std::string::npos) << out;
  }
  EXPECT_EQ(PayloadRequests(), requests);
  EXPECT_EQ(fs::last_write_time(install / "readme.txt"), written);
  EXPECT_EQ(fs::last_write_time(dataDat), stored);
}

TEST_F(LauncherTest, NewerManifestUpdatesTheChangedFileEmptiesBackupAndStoresItsTimestamp) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl(), {"--backup", "1"});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;

  WriteAll(install / "backup" / "older" / "save.dat", "from an earlier update");
  WriteAll(game / "readme.txt", "version 2");
  Publish("1235");
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(ReadAll(install / "readme.txt"), "version 2");
  EXPECT_TRUE(fs::is_directory(install / "backup"));
  EXPECT_TRUE(fs::is_empty(install / "backup"));
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1235));
}

TEST_F(LauncherTest, FullCheckOfAnUnchangedManifestRepairsButLeavesBackupAndDataDatAlone) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl(), {"--backup", "1"});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;

  // A damaged plain file passes the quick check, which only asks whether it exists.
  WriteAll(install / "data" / "maps" / "town.map", "damaged");
  WriteAll(install / "backup" / "keep.txt", "kept");
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(ReadAll(install / "data" / "maps" / "town.map"), "damaged");

  const auto stored = fs::last_write_time(dataDat);
  ASSERT_EQ(Launch({"--headless", "--full-check"}, out), 0) << out;
  ExpectInLine();
  EXPECT_EQ(ReadAll(install / "backup" / "keep.txt"), "kept");
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1234));
  EXPECT_EQ(fs::last_write_time(dataDat), stored);
}

TEST_F(LauncherTest, UnreachableServerFailsAndKeepsDataDat) {
  Configure(launcher, "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
  WriteAll(dataDat, TimestampBytes(0x99));
  std::string out;
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("Unable to download...: \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not update files"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x99));
}

// A player who closes the terminal or presses Ctrl+C mid-transfer: the run ends at once, leaves
// no temporary and installs nothing half-written; the next run completes the folder.
TEST_F(LauncherTest, ASignalEndsAStalledTransferAtOnceAndCleanly) {
  WriteAll(game / "data" / "big.bin", Noise(2, 400'000));
  Publish("1234");
  TScriptedServer scripted;
  scripted.ServeFolder(tree);
  Configure(launcher, scripted.BaseUrl());
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The manifest, then a payload cut after some bytes, then its rest never comes.
    scripted.Script({{}, {.cutAfter = 4000}, {.stall = true}});
    const std::size_t before = scripted.Requests().size();
    const fs::path log = work / ("signal-" + std::to_string(signal) + ".log");
    TChildProcess child({launcher.string(), "--headless"}, log);
    // Into the stalled request.
    ASSERT_TRUE(waitFor([&] { return scripted.Waiting() == 1; }));
    ASSERT_EQ(scripted.Requests().size(), before + 2);
    ::kill(child.Pid(), signal);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child.Pid(), &status, WNOHANG) == child.Pid(); }))
        << ReadAll(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadAll(log);
    EXPECT_EQ(ReadAll(log).find("Unable to download"), std::string::npos) << ReadAll(log);
    for (const auto& item : fs::recursive_directory_iterator(install)) {
      EXPECT_FALSE(item.path().filename().string().ends_with(".part")) << item.path();
      const fs::path published = game / fs::relative(item.path(), install);
      if (item.is_regular_file() && item.path().filename() != "launcher" && fs::exists(published)) {
        EXPECT_EQ(ReadAll(item.path()), ReadAll(published)) << item.path();
      }
    }
    EXPECT_FALSE(fs::exists(dataDat));
  }
  scripted.Script({});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  ExpectInLine();
}

TEST_F(LauncherTest, ABandwidthLimitComesFromTheOptionOrGatehouseIniAndABadOneIsSaidSo) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl());
  std::string out;
  EXPECT_EQ(Launch({"--limit-rate", "fast"}, out), 2) << out;
  EXPECT_NE(out.find("bad rate 'fast' for --limit-rate"), std::string::npos) << out;
  EXPECT_EQ(Launch({"--limit-rate"}, out), 2) << out;

  WriteAll(install / "gatehouse.ini", "limit_rate = 1M\nstall_timeout = never\n");
  ASSERT_EQ(Launch({"--limit-rate=4M"}, out), 0) << out;  // implies --headless
  EXPECT_NE(out.find("Warning: Settings that were not applied (the defaults stand):\ngatehouse.ini line 2: "
                     "bad value \"never\" for stall_timeout"),
            std::string::npos)
      << out;
  ExpectInLine();
}

// A copy configured with a mirror takes the update from it when update_url has no manifest.
TEST_F(LauncherTest, AMirrorServesWhenUpdateUrlHasNoManifest) {
  Publish("1234");
  Serve();
  fs::create_directories(work / "empty");
  TPhpServer empty(work / "empty", false);
  Configure(launcher, empty.BaseUrl(), {"--mirror", server->BaseUrl()});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  ExpectInLine();
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1234));
}

TEST_F(LauncherTest, ManifestWithoutTimestampIsAnError) {
  WriteAll(tree / "files.xml", "<update><header/></update>");
  Serve();
  Configure(launcher, server->BaseUrl());
  std::string out;
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("Gatehouse: '0x' is not a valid integer value.\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dataDat));
}

TEST_F(LauncherTest, TextFromTheServerCannotSteerTheTerminal) {
  // An escape that would set the terminal's title, and one that would clear it.
  WriteAll(tree / "files.xml", "<update><header timestamp=\"&#27;]0;owned&#7;&#27;[2J\"/></update>");
  Serve();
  Configure(launcher, server->BaseUrl());
  std::string out;
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("'0x\\x1B]0;owned\\x07\\x1B[2J' is not a valid integer value."), std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

TEST_F(LauncherTest, OneUpdateRunsPerFolderAndALeftLockDoesNotBlock) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl());
  const fs::path lockFile = install / ".launcher.lock";
  std::string out;
  {
    // Another launcher in the same folder, holding its lock through a child process until the
    // test ends it (no time limit of its own). It says so once it holds the lock.
    const fs::path held = work / "held";
    TChildProcess other(
        {"flock", lockFile.string(), "sh", "-c", ": > \"$0\"; exec sleep infinity", held.string()},
        work / "flock.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(held); }));
    EXPECT_EQ(Launch({"--headless", "--start"}, out), 3) << out;
    EXPECT_NE(out.find("Error: An update is already running in this folder"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dataDat));
    EXPECT_FALSE(fs::exists(install / "bin" / "started"));
  }
  // The lock's holder has ended and left its file behind: that no longer counts.
  ASSERT_TRUE(fs::exists(lockFile));
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  ExpectInLine();
}

TEST_F(LauncherTest, AClosedOutputDoesNotStopTheRun) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl());
  // The reader goes away after a few bytes; the run and the game's start go on regardless.
  const int status = RunProgram(
      {"bash", "-c",
       "'" + launcher.string() + "' --headless --start 2>&1 | head -c5 >/dev/null; exit ${PIPESTATUS[0]}"},
      work / "pipe.log");
  EXPECT_EQ(status, 0) << ReadAll(work / "pipe.log");
  ExpectInLine();
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1234));
  EXPECT_TRUE(waitFor([&] { return fs::exists(install / "bin" / "started"); })) << "the game was not started";
}

TEST_F(LauncherTest, UnusableConfigurationEndsWithStatus1) {
  struct Case {
    const char* name;
    std::string url;  // empty: a launcher without any configuration
    std::string message;
  };
  const Case cases[] = {
      {"address without final slash", "http://127.0.0.1:9/updates",
       "Error: Address is not ending with \"/\"! (Did you use ConfigSmith?)\n"},
      {"no configuration", "", "Error: No settings. Please use ConfigSmith.exe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(launcher);
    if (c.url.empty())
      fs::copy_file(BinDir() / ".." / "src" / "app" / "launcher-bare", launcher);
    else
      Configure(launcher, c.url);
    std::string out;
    EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(install / "bin"));
  }
}

// configsmith refuses such a game path, but a copy may carry one all the same: the update runs and
// data.dat stays beside the launcher, while the game outside is neither made runnable nor started.
TEST_F(LauncherTest, AGamePathOutsideTheFolderIsRefusedAndNothingOutsideIsTouched) {
  Publish("1234");
  Serve();
  const fs::path evil = work / "evil.sh";
  WriteAll(evil, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
  const auto readWrite = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(evil, readWrite);
  for (const std::u16string run : {u"..\\evil.sh", u"\\..\\fresh\\game"}) {
    SCOPED_TRACE(fs::path(run).string());
    fs::remove_all(install);
    fs::create_directories(install);
    auto image = ParseBundle(ReadAll(BinDir() / "launcher"));
    SettingsFields fields;
    fields.update_url = Utf8ToUtf16(server->BaseUrl());
    fields.skip_shortcut = u"1";
    fields.make_backup = u"0";
    fields.run_custom = run;
    PutResource(image.resources,
                {TResourceType::RawData, SettingsResourceId, {}, EncodeSettingsBlock(fields)});
    WriteAll(launcher, BuildImage(image.program, image.resources));
    fs::permissions(launcher, fs::perms::owner_all);

    std::string out;
    EXPECT_EQ(Launch({"--headless", "--start"}, out), 1) << out;
    EXPECT_NE(out.find("Error: Bad game path \""), std::string::npos) << out;
    EXPECT_NE(out.find("launcher: Bad game path \""), std::string::npos) << out;
    ExpectInLine();
    EXPECT_EQ(ReadAll(install / "data.dat"), TimestampBytes(0x1234));
    EXPECT_EQ(fs::status(evil).permissions(), readWrite);
    EXPECT_FALSE(fs::exists(work / "started"));
    EXPECT_FALSE(fs::exists(work / "fresh"));
  }
}

TEST_F(LauncherTest, ReplacesItselfWithThePublishedLauncherWhichThenUpdates) {
  Publish("1234");
  Serve();
  Configure(game / "launcher", server->BaseUrl(), {"--reserved", "build 2"});
  Publish("1235", {"--self", "launcher"});
  const std::string newBuild = ReadAll(game / "launcher");

  // Under its published name the new copy arrives as "launcher.new" and is renamed by the script;
  // under a name the player chose (with a blank, which the script must quote) it arrives as
  // "launcher" and the old file is deleted. An address that has moved for good serves it as well,
  // and the terminal says where the list is served now.
  TRedirectServer moved(server->BaseUrl(), 301);
  for (const auto& [name, url] : {std::pair<std::string, std::string>{"launcher", server->BaseUrl()},
                                  {"My Launcher", server->BaseUrl()},
                                  {"launcher", moved.BaseUrl()}}) {
    SCOPED_TRACE(name + " from " + url);
    fs::remove_all(install);
    fs::create_directories(install);
    launcher = install / name;
    // Two builds that differ only in a resource, so their digests differ.
    Configure(launcher, url, {"--reserved", "build 1"});
    // A file that merely lies there under the name of the new copy is neither moved nor started.
    const std::string planted = "#!/bin/sh\necho planted > \"" + (work / "planted").string() + "\"\n";
    WriteAll(install / "launcher.new", planted);
    fs::permissions(install / "launcher.new", fs::perms::owner_all);

    std::string out;
    ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
    EXPECT_NE(out.find("Downloading launcher"), std::string::npos) << out;
    EXPECT_EQ(
        out.find("Information: The update list has moved for good: " + moved.BaseUrl() +
                 "files.xml is now served from " + server->BaseUrl() + "files.xml.") != std::string::npos,
        url == moved.BaseUrl())
        << out;
    const fs::path replaced = install / "launcher";
    EXPECT_TRUE(waitFor([&] {
      return fs::exists(dataDat) && !fs::exists(install / "update.sh") &&
             (name != "launcher" || !fs::exists(install / "launcher.new")) && !ProcessRuns(replaced);
    })) << "the new launcher did not finish its own run";
    EXPECT_EQ(ReadAll(replaced), newBuild);
    EXPECT_FALSE(fs::exists(work / "planted"));
    EXPECT_NE(fs::status(replaced).permissions() & fs::perms::owner_exec, fs::perms::none);
    if (name != "launcher") {
      EXPECT_FALSE(fs::exists(launcher));
      EXPECT_EQ(ReadAll(install / "launcher.new"), planted);
    }
    EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x1235));
    ExpectInLine();
  }
}

// A swap that failed leaves the verified new copy beside the launcher: the next start hands over
// with it rather than fetching the same bytes again (here the server no longer has them).
TEST_F(LauncherTest, ANewCopyLeftByAFailedSwapIsUsedWithoutFetchingItAgain) {
  Publish("1234");
  Serve();
  Configure(game / "launcher", server->BaseUrl(), {"--reserved", "build 2"});
  Publish("1235", {"--self", "launcher"});
  const std::string newBuild = ReadAll(game / "launcher");
  Configure(launcher, server->BaseUrl(), {"--reserved", "build 1"});
  WriteAll(install / "launcher.new", newBuild);
  fs::remove(tree / "launcher.bz2");

  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_TRUE(waitFor([&] {
    return fs::exists(dataDat) && !fs::exists(install / "update.sh") && !ProcessRuns(launcher);
  })) << out;
  EXPECT_EQ(ReadAll(launcher), newBuild);
  EXPECT_FALSE(fs::exists(install / "launcher.new"));
}

// A folder the launcher cannot write to would fail at every file, one box each: it says at once
// that the game must move, and touches nothing. Root writes anywhere, so it gets a read-only
// mount of the folder instead.
TEST_F(LauncherTest, AFolderThatCannotBeWrittenIsRefusedWithAPlainRequestToMoveTheGame) {
  Publish("1234");
  Serve();
  Configure(launcher, server->BaseUrl());
  fs::permissions(install, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::vector<std::string> argv{launcher.string(), "--headless"};
  if (::access(install.c_str(), W_OK) == 0) {
    if (RunProgram({"unshare", "-m", "true"}, work / "unshare.log") != 0)
      GTEST_SKIP() << "the folder stays writable and no read-only mount can be made";
    argv = {"unshare",
            "-m",
            "sh",
            "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" --headless",
            install.string(),
            launcher.string()};
  }
  const int status = RunProgram(argv, work / "readonly.log");
  fs::permissions(install, fs::perms::owner_write, fs::perm_options::add);
  const std::string out = ReadAll(work / "readonly.log");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Error: The launcher cannot write to its folder"), std::string::npos) << out;
  EXPECT_NE(out.find("Move the game to a folder you may write to"), std::string::npos) << out;
  EXPECT_EQ(CountLines(ReadAll(server->Log()), "files.xml"), 0u) << out;
  EXPECT_FALSE(fs::exists(dataDat));
}

}  // namespace
}  // namespace gatehouse::test
