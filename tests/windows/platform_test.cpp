// The Windows twins of the platform services, run under Wine: the folder lock, files written
// through a temporary, the arguments a started program receives, and the system's error texts.

#include <gtest/gtest.h>

#include <string>

#include "core/path_text.h"
#include "platform/error.h"
#include "platform/folder_lock.h"
#include "platform/payload_files.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

using platform::TFolderLock;

TEST(FolderLock, OneHolderAtATimeAndFreeOnceItEnds) {
  TSandbox dir;
  {
    const TFolderLock first(dir.Path());
    ASSERT_EQ(first.Result(), TFolderLock::TResult::Held);
    const TFolderLock second(dir.Path());
    EXPECT_EQ(second.Result(), TFolderLock::TResult::HeldElsewhere);
  }
  const TFolderLock again(dir.Path());
  EXPECT_EQ(again.Result(), TFolderLock::TResult::Held);
  const TFolderLock missing(dir / "missing");
  EXPECT_EQ(missing.Result(), TFolderLock::TResult::Unavailable);
}

TEST(PartFile, ReplacesTheTargetOnlyOnCommitAndLeavesNothingBehind) {
  TSandbox dir;
  const fs::path target = dir / PathOfText("caf\u00e9 \u0645\u0644\u0641.txt");
  WriteAll(target, "old");
  {
    platform::TPartFile part;
    ASSERT_EQ(part.Create(target), 0);
    ASSERT_EQ(part.Write("new", 3), 0);
    EXPECT_EQ(ReadAll(target), "old");
    ASSERT_EQ(part.Sync(), 0);
    ASSERT_EQ(part.Commit(), 0);
  }
  EXPECT_EQ(ReadAll(target), "new");
  {
    platform::TPartFile dropped;
    ASSERT_EQ(dropped.Create(target), 0);
    ASSERT_EQ(dropped.Write("lost", 4), 0);
  }
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  platform::TPartFile nowhere;
  EXPECT_EQ(nowhere.Create(dir / "missing" / "file"), ERROR_PATH_NOT_FOUND);
}

TEST(Files, ReadWriteAndWritableFolders) {
  TSandbox dir;
  platform::TWriteFile out;
  ASSERT_EQ(out.Create(dir / "file"), 0);
  ASSERT_EQ(out.Write("bytes", 5), 0);
  ASSERT_EQ(out.Close(), 0);
  platform::TReadFile in;
  ASSERT_EQ(in.Open(dir / "file", platform::TReadFile::TLinks::Refuse), 0);
  char buffer[16];
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(in.Open(dir / "missing"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(platform::CheckWritableFolder(dir.Path()), 0);
  EXPECT_NE(platform::CheckWritableFolder(dir / "missing"), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(platform::FileExists(dir / "file"));
  EXPECT_FALSE(platform::FileExists(dir.Path()));
}

TEST(Spawn, TheProgramReceivesEveryArgumentAsGiven) {
  TSandbox dir;
  const fs::path out = dir / "args.txt";
  const std::vector<std::string> args{PathText(out),
                                      "plain",
                                      "two words",
                                      "",
                                      "quote \" inside",
                                      "trailing\\",
                                      "back\\\\slashes\\\" quote",
                                      "caf\u00e9 \u0645"};
  const auto started = platform::SpawnDetached(BinDir() / "args_probe.exe", args, dir.Path());
  ASSERT_TRUE(started.ok) << platform::ErrorText(started.error);
  EXPECT_GT(started.pid, 0);
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_TRUE(waitFor([&] { return ReadAll(out) == expected; })) << ReadAll(out);

  const auto missing = platform::SpawnDetached(dir / "missing.exe", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
}

TEST(Process, ExecutableAndErrorTexts) {
  EXPECT_TRUE(fs::is_regular_file(platform::ExecutablePath()));
  EXPECT_EQ(platform::ExecutablePath().extension(), ".exe");
  EXPECT_EQ(platform::ProcessId(), static_cast<long>(::GetCurrentProcessId()));
  const std::string text = platform::ErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(platform::ErrorText(0x2FFFFFFF), "Windows error " + std::to_string(0x2FFFFFFF));
}

}  // namespace
}  // namespace gatehouse::test
