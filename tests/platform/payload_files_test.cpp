// Temporaries that a killed process left behind are recognised by name; targets with the longest
// names get theirs; flushing.

#include "platform/payload_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/temporary_name.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

// Above Linux's largest possible process id, so never a running process.
constexpr const char* DeadPid = "4194305";

TEST(StaleTemporaries, OnlyOursOfEndedProcessesAreStale) {
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const struct {
    std::string name;
    bool stale;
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
      {".map.dat.kept.part", false},   // a kept payload's
      {"notes.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsStaleTemporary(c.name), c.stale) << c.name;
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

// A kept payload's three files share a name that fits, however long the target's; a cut one
// carries a digest of the whole name, the same on every system and in every release.
TEST(KeptNames, LongNamesAreCutWithADigestOfTheWhole) {
  using platform::TKeptFile;
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\u00e9";  // 254 bytes
  const std::string names[] = {std::string(244, 'n') + "a", std::string(244, 'n') + "b",
                               std::string(255, 'n'), accented + "x", "big.dat"};
  std::set<std::string> seen;
  for (const std::string& name : names) {
    for (const TKeptFile which : {TKeptFile::Payload, TKeptFile::Output, TKeptFile::Marks}) {
      const std::string kept = platform::KeptName(name, 255, which);
      EXPECT_LE(kept.size(), 255u) << name;
      EXPECT_TRUE(platform::IsKeptName(kept)) << kept;
      EXPECT_EQ(platform::KeptPayloadName(kept), platform::KeptName(name, 255)) << kept;
      EXPECT_TRUE(seen.insert(kept).second) << kept;
      if (const auto mark = kept.find('~'); mark != std::string::npos) {
        EXPECT_NE(static_cast<unsigned char>(kept[mark - 1]), 0xC3) << "a character cut in two";
      }
    }
    // A file rebuilt from chunks: one name per index, its own payload.
    for (const char* index : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}) {
      const std::string kept = platform::KeptChunksName(name, index, 255);
      EXPECT_LE(kept.size(), 255u) << name;
      EXPECT_TRUE(platform::IsKeptName(kept)) << kept;
      EXPECT_EQ(platform::KeptPayloadName(kept), kept);
      EXPECT_TRUE(seen.insert(kept).second) << kept;
    }
  }
  EXPECT_EQ(platform::KeptChunksName("big.dat", "0123456789abcdef0123", 255),
            ".big.dat.0123456789abcdef.kept-chunks.part");
  EXPECT_EQ(platform::KeptName("big.dat", 255), ".big.dat.kept.part");
  EXPECT_EQ(platform::KeptName(std::string(250, 'n'), 255, TKeptFile::Marks),
            "." + std::string(221, 'n') + "~0cc2566b9cafe80d.kept-marks.part");
  EXPECT_EQ(platform::KeptPayloadName("notes.txt"), "");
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
