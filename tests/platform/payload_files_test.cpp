// Temporaries that a killed process left behind are recognised by name and removed; everything
// else in the folder stays.

#include "platform/payload_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// Above Linux's largest possible process id, so never a running process.
constexpr const char* DeadPid = "4194305";

TEST(StaleTemporaries, OnlyOursOfEndedProcessesAreRemoved) {
  TSandbox dir;
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {std::string(".map.dat.") + DeadPid + ".0.123456.part", true},
      {std::string(".Légende.txt.") + DeadPid + ".17.4294967295.part", true},
      {".map.dat." + own + ".0.1.part", false},                  // this process's own
      {".map.dat." + parent + ".0.1.part", false},               // a process that still runs
      {"map.dat." + std::string(DeadPid) + ".0.1.part", false},  // not hidden
      {"." + std::string(DeadPid) + ".0.1.part", false},         // no target name
      {".map.dat.x.0.1.part", false},
      {".map.dat." + std::string(DeadPid) + ".0.part", false},  // a field short
      {".map.dat." + std::string(DeadPid) + ".0.1.part.bak", false},
      {".map.dat.0.0.1.part", false},  // process id 0
      {"notes.part", false},
  };
  for (const auto& c : cases) WriteAll(dir / c.name, "x");
  // Only files: a folder or a link named like a temporary stays.
  const std::string folder = std::string(".saves.") + DeadPid + ".1.2.part";
  fs::create_directory(dir / folder);
  const std::string link = std::string(".link.") + DeadPid + ".1.2.part";
  fs::create_symlink(dir / cases[2].name, dir / link);

  platform::RemoveStaleTemporaries(dir.Path());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / folder));
  EXPECT_TRUE(fs::is_symlink(dir / link));
  platform::RemoveStaleTemporaries(dir / "missing");  // a folder that is not there is no error
}

// A target whose name is as long as the filesystem allows still gets a temporary beside it, and
// one of ours that the sweep recognises.
TEST(PartFile, TargetsWithTheLongestNamesAreInstalled) {
  TSandbox dir;
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\u00e9";  // 254 bytes
  for (const std::string& name : {std::string(255, 'n'), accented + "x"}) {
    platform::TPartFile part;
    ASSERT_EQ(part.Create(dir / name), 0) << name.size();
    ASSERT_EQ(part.Write("data", 4), 0);
    int temporaries = 0;
    for (const auto& item : fs::directory_iterator(dir.Path())) {
      const std::string found = item.path().filename().string();
      EXPECT_LE(found.size(), 255u);
      temporaries += found.ends_with(".part");
    }
    EXPECT_EQ(temporaries, 1);
    ASSERT_EQ(part.Commit(), 0);
    EXPECT_EQ(ReadAll(dir / name), "data");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(Sync, FlushesWhatExistsAndNamesTheErrorOtherwise) {
  TSandbox dir;
  WriteAll(dir / "file", "bytes");
  EXPECT_EQ(platform::SyncFile(dir / "file"), 0);
  EXPECT_EQ(platform::SyncFilesystem(dir.Path()), 0);
  EXPECT_EQ(platform::SyncFile(dir / "missing"), ENOENT);
  EXPECT_EQ(platform::SyncFilesystem(dir / "missing"), ENOENT);
}

}  // namespace
}  // namespace gatehouse::test
