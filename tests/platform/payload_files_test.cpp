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
