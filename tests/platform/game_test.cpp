#include "platform/game.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// A game installed by an update arrives without the run bit; starting it must still work.
TEST(StartGame, AddsTheRunBitAndStartsTheGameInTheCurrentFolder) {
  TSandbox box;
  const fs::path game = box / "game" / "run.sh";
  WriteAll(game, "#!/bin/sh\npwd > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);

  const auto result = platform::StartGame(box.Path(), u"game\\run.sh");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NE(fs::status(game).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(waitFor([&] { return fs::exists(box / "game" / "started"); }));
  ASSERT_TRUE(waitFor([&] { return !ReadAll(box / "game" / "started").empty(); }));
  EXPECT_EQ(ReadAll(box / "game" / "started"), fs::current_path().string() + "\n");
}

TEST(StartGame, AMissingGameIsReportedNotThrown) {
  TSandbox box;
  const auto result = platform::StartGame(box.Path(), u"missing\\game");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error, 0);
}

}  // namespace
}  // namespace gatehouse::test
