#include "platform/game.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// A game installed by an update arrives without the run bit; starting it must still work. Games
// look for their data beside themselves, whatever folder the launcher was started from.
TEST(StartGame, AddsTheRunBitAndStartsTheGameInItsOwnFolder) {
  TSandbox box;
  const fs::path game = box / "game" / "run.sh";
  WriteAll(game, "#!/bin/sh\npwd > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);

  const auto result = platform::StartGame(box.Path(), u"game\\run.sh");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NE(fs::status(game).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(waitFor([&] { return fs::exists(box / "game" / "started"); }));
  ASSERT_TRUE(waitFor([&] { return !ReadAll(box / "game" / "started").empty(); }));
  EXPECT_EQ(ReadAll(box / "game" / "started"), (box / "game").string() + "\n");
}

// The configured path comes from whoever configured the copy: one that leaves the launcher's folder
// is neither made runnable nor started.
TEST(StartGame, APathOutsideTheLauncherFolderIsNotTouched) {
  TSandbox box;
  const fs::path outside = box / "evil.sh";
  WriteAll(outside, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(box / "install");
  for (const std::u16string run : {u"..\\evil.sh", u"install\\..\\..\\evil.sh"}) {
    const auto result = platform::StartGame(box / "install", run);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, EINVAL);
  }
  const auto absolute = (box / "evil.sh").u16string();
  EXPECT_FALSE(platform::StartGame(box / "install", absolute).ok);
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(box / "started"));
}

TEST(StartGame, AMissingGameIsReportedNotThrown) {
  TSandbox box;
  const auto result = platform::StartGame(box.Path(), u"missing\\game");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error, 0);
}

}  // namespace
}  // namespace gatehouse::test
