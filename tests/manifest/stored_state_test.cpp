#include "engine/base/stored_state.h"

#include <gtest/gtest.h>
#include <bit>
#include <cmath>

#include "core/error.h"
#include "support/fixtures.h"

namespace gatehouse {
namespace {

namespace fs = std::filesystem;

TEST(DataDat, LivesInTheFolderPartOfTheGamePath) {
  const fs::path root = "/games/demo";
  struct Case {
    std::u16string run_custom;
    fs::path expected;
  } cases[] = {
      {u"game.exe", root / "data.dat"},
      {u"", root / "data.dat"},
      {u"bin\\game.exe", root / "bin/data.dat"},
      {u"bin\\x64\\game.exe", root / "bin/x64/data.dat"},
      {u"bin/game", root / "data.dat"},  // only a backslash or colon ends the folder part
      {u"spiel\\ü.exe", root / "spiel/data.dat"},
      // A game path that could leave the launcher folder, or that names a folder Windows cannot
      // make, places data.dat beside the launcher.
      {u"ab:c\\game.exe", root / "data.dat"},
      {u"..\\evil\\game.exe", root / "data.dat"},
      {u"bin\\..\\..\\game.exe", root / "data.dat"},
      {u"\\bin\\game.exe", root / "data.dat"},
      {u"\\\\host\\share\\game.exe", root / "data.dat"},
      {u"bin\\", root / "data.dat"},
      {u"C:game.exe", root / "data.dat"},
      {u"C:\\bin\\game.exe", root / "data.dat"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DataDatPath(root, c.run_custom), c.expected) << fs::path(c.run_custom).string();
  EXPECT_EQ(DataDatPath("/games/demo/", u"bin\\game.exe"), root / "bin/data.dat");
}

TEST(DataDat, ReadsUpToEightBytesLeastSignificantFirst) {
  test::TSandbox sandbox;
  const fs::path file = sandbox / "data.dat";
  EXPECT_EQ(ReadStoredTimestamp(file), 0);  // missing
  struct Case {
    std::string bytes;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"\x01\x02\x03", 0x030201},
      {"\x01\x02\x03\x04\x05\x06\x07\x08", 0x0807060504030201},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 0x0807060504030201},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -1},
  };
  for (const auto& c : cases) {
    test::WriteAll(file, c.bytes);
    EXPECT_EQ(ReadStoredTimestamp(file), c.value) << c.bytes.size() << " bytes";
  }
}

TEST(DataDat, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
  test::TSandbox sandbox;
  const fs::path file = sandbox / "data.dat";
  test::WriteAll(file, "old content that is longer than eight bytes");
  WriteStoredTimestamp(file, 0x0807060504030201);
  EXPECT_EQ(test::ReadAll(file), "\x01\x02\x03\x04\x05\x06\x07\x08");
  WriteStoredTimestamp(file, INT64_MIN);
  EXPECT_EQ(ReadStoredTimestamp(file), INT64_MIN);
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.Path()), fs::directory_iterator()), 1);
}

TEST(DataDat, WriteFailureIsAnErrorAndLeavesEverythingAsItWas) {
  test::TSandbox sandbox;
  EXPECT_THROW(WriteStoredTimestamp(sandbox / "missing/data.dat", 1), TError);

  // A folder in the way of the rename: refused, the folder intact, no temporary left behind.
  test::WriteAll(sandbox / "data.dat/keep", "x");
  EXPECT_THROW(WriteStoredTimestamp(sandbox / "data.dat", 9), TError);
  EXPECT_EQ(test::ReadAll(sandbox / "data.dat/keep"), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.Path()), fs::directory_iterator()), 1);
}

// The rollback record reads back what it wrote; anything else is damaged and said so, never taken
// for a value that would lock the game out or let an old list in.
TEST(AcceptedRecord, ReadsWhatItWroteAndRefusesAnythingElse) {
  test::TSandbox sandbox;
  const fs::path record = sandbox / ".launcher.accepted";
  EXPECT_EQ(ReadAcceptedRecord(record), std::nullopt);
  WriteAcceptedRecord(record, 0x65a1b2c3);
  EXPECT_EQ(test::ReadAll(record), "0000000065a1b2c3\n");
  EXPECT_EQ(ReadAcceptedRecord(record), 0x65a1b2c3);
  for (const char* damaged : {"", "65a1b2c3\n", "0000000065a1b2c3", "0000000065a1b2c3\n\n",
                              "0000000065a1b2cx\n", "\x01\x02\x03\x04\x05\x06\x07\x08"}) {
    test::WriteAll(record, damaged);
    EXPECT_THROW(ReadAcceptedRecord(record), TError) << damaged;
  }
}

TEST(NewerTest, ComparesThePatternsAsDoubles) {
  const auto bits = [](double d) { return std::bit_cast<std::int64_t>(d); };
  const std::int64_t nan = bits(std::nan(""));
  const std::int64_t infinity = bits(INFINITY);
  struct Case {
    std::int64_t manifest, stored;
    bool newer;
  } cases[] = {
      {1, 0, true},
      {0, 0, false},
      {5, 5, false},
      {0, 1, false},
      {0x5f3a2b1c, 0x5f3a2b1b, true},
      {infinity, 0x7fefffffffffffff, true},  // largest finite
      {nan, 0, false},                       // a NaN is never newer
      {1, nan, false},                       // nor makes another value newer
      {nan, nan, false},
      {-1, 0, false},                  // top bit set: a negative number (here a NaN pattern)
      {bits(-2.0), bits(-3.0), true},  // negative numbers order as doubles
      {bits(-3.0), bits(-2.0), false},
      {0, bits(-1.0), true},
      {bits(-0.0), 0, false},  // -0 equals +0
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsNewer(c.manifest, c.stored), c.newer) << std::hex << c.manifest << " vs " << c.stored;
}

}  // namespace
}  // namespace gatehouse
