// How publish keeps a server folder sound: one publish at a time, chunk store objects relied on
// only once seen whole, a list recorded for --prune only once it is out, and no temporaries left
// for good by a publish that was stopped.

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/codecs/chunk_map.h"
#include "publish_fixture.h"

namespace gatehouse::test {
namespace {

using namespace std::chrono_literals;

// Every file below root with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Tree(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = {e.file_size(), e.last_write_time()};
  return files;
}

void FlipByte(std::string& bytes) {
  bytes[bytes.size() / 2] ^= 0x20;
}

TEST_F(PublishTool, DamagedStoreObjectsAreMadeAgainNeverNamed) {
  // Packed data, then text: chunks stored raw with a block map, and compressed ones.
  const std::string big = PackedData(1'000'000, 11) + GameData(2'000'000, 11);
  WriteAll(Src() / "big.pak", big);
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  const std::vector<std::string> paths = StorePaths(Entries()[0]);  // the index, then its chunks
  ASSERT_GT(paths.size(), 10u);
  std::string rawChunk, packedChunk;
  for (std::size_t i = 1; i < paths.size(); ++i)
    (fs::exists(Out() / (paths[i].substr(0, paths[i].size() - 4) + ".map")) ? rawChunk : packedChunk) =
        paths[i];
  ASSERT_FALSE(rawChunk.empty());
  ASSERT_FALSE(packedChunk.empty());
  const std::string rawMap = rawChunk.substr(0, rawChunk.size() - 4) + ".map";

  struct {
    const char* name;
    std::string path;
    std::function<void(std::string&)> spoil;
    std::vector<std::string> options;
  } damage[] = {
      {"a flipped byte in a chunk", packedChunk, FlipByte, {}},
      {"a chunk cut to 1,000 bytes", packedChunk, [](std::string& b) { b.resize(1000); }, {}},
      {"a flipped byte in a chunk, chunks only", packedChunk, FlipByte, {"--chunks-only"}},
      {"a flipped byte in a chunk stored raw", rawChunk, FlipByte, {}},
      {"a flipped byte in a block map", rawMap, FlipByte, {}},
      {"a flipped byte in the index", paths.front(), FlipByte, {}},
  };
  for (const auto& d : damage) {
    const std::string good = ReadAll(Out() / d.path);
    std::string bad = good;
    d.spoil(bad);
    WriteAll(Out() / d.path, bad);
    std::vector<std::string> options{"--chunk-min-file", "1M"};
    options.insert(options.end(), d.options.begin(), d.options.end());
    const Result r = Publish(options);
    ASSERT_EQ(r.exit, 0) << d.name << ": " << r.output;
    EXPECT_NE(r.output.find("; 1 damaged objects made again"), std::string::npos)
        << d.name << ": " << r.output;
    EXPECT_EQ(ReadAll(Out() / d.path), good) << d.name;
    EXPECT_EQ(StorePaths(Entries()[0]), paths) << d.name;
    EXPECT_EQ(Rebuild(Entries()[0]), big) << d.name;
    const Result verify = Run({"--verify", Out().string()});
    EXPECT_EQ(verify.exit, 0) << d.name << ": " << verify.output;
  }

  // A republish reads no object it has seen whole while its size and time stay: damage that keeps
  // both (the disk's own) is --verify's to find. Touched, the object is read again and made anew.
  const fs::path chunk = Out() / packedChunk;
  const std::string good = ReadAll(chunk);
  const auto time = fs::last_write_time(chunk);
  std::string bad = good;
  FlipByte(bad);
  WriteAll(chunk, bad);
  fs::last_write_time(chunk, time);
  Result r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("0 new chunks (0 bytes) and 0 new indexes written\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(Run({"--verify", Out().string()}).exit, 1);
  fs::last_write_time(chunk, time + 1s);
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("1 new chunks"), std::string::npos) << r.output;
  EXPECT_EQ(ReadAll(chunk), good);

  // A store published before the record: every object is read once, a whole one kept as it is.
  fs::remove(Out() / "chunks" / ".verified");
  WriteAll(chunk, bad);
  fs::last_write_time(chunk, time);
  const auto before = Tree(Out() / "chunks");
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("1 new chunks"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("; 1 damaged objects made again"), std::string::npos) << r.output;
  EXPECT_EQ(ReadAll(chunk), good);
  auto after = Tree(Out() / "chunks");
  for (const auto& [path, stamp] : before) {
    if (path == packedChunk.substr(7) || path[0] == '.') continue;
    EXPECT_EQ(after.at(path), stamp) << path;
  }
  EXPECT_TRUE(fs::exists(Out() / "chunks" / ".verified"));
}

TEST_F(PublishTool, OnePublishAtATimePerServerFolder) {
  WriteAll(Src() / "a.txt", "first");
  ASSERT_EQ(Publish().exit, 0);
  WriteAll(Src() / "a.txt", "second");

  // A second process holds the lock, as a publish at work does.
  const fs::path log = FWork / "holder.log";
  TChildProcess holder({GATEHOUSE_LOCK_HOLDER, Out().string()}, log);
  ASSERT_TRUE(waitFor([&] { return ReadAll(log) == "held\n"; }, 300s)) << ReadAll(log);
  const auto before = Tree(Out());
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"--prune"}}) {
    const Result r = Publish(options);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("another publish is writing to " + Out().string() + " (process " +
                            std::to_string(holder.Pid()) + " on "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Nothing was changed"), std::string::npos) << r.output;
    EXPECT_EQ(Tree(Out()), before);
  }

  // The system lets go of the lock when its holder dies, however it dies.
  ASSERT_EQ(::kill(holder.Pid(), SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !holder.Running(); }, 300s));
  const Result r = Publish();
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_EQ(Entries()[0].hash, Md5Hex("second"));
}

TEST_F(PublishTool, PruneKeepsWhatTheLiveListNeedsAndWhatIsNewerThanItself) {
  std::string big = GameData(3'000'000, 12);
  WriteAll(Src() / "big.pak", big);
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  const std::vector<std::string> live = StorePaths(Entries()[0]);

  // A publish that fails once its chunks are stored, before its list goes out.
  big.replace(1'000'000, 5, "FAIL!");
  WriteAll(Src() / "big.pak", big);
  WriteAll(Out() / "download.php" / "occupied", "");
  Result r = Publish({"--chunk-min-file", "1M", "--with-script"});
  ASSERT_EQ(r.exit, 1) << r.output;
  fs::remove_all(Out() / "download.php");

  // Objects no list needs: one written before the prune began, one (to its clock) after.
  const std::string older = "chunks/0a/0a" + std::string(62, '1') + ".zst",
                    newer = "chunks/0a/0a" + std::string(62, '2') + ".zst";
  WriteAll(Out() / older, "old");
  WriteAll(Out() / newer, "new");
  fs::last_write_time(Out() / older, fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(Out() / newer, fs::file_time_type::clock::now() + 1h);

  // The next list goes out with a prune keeping two lists: this one and the live one before it,
  // not the one that failed.
  big.replace(2'000'000, 5, "NEXT!");
  WriteAll(Src() / "big.pak", big);
  r = Publish({"--chunk-min-file", "1M", "--prune"});
  ASSERT_EQ(r.exit, 0) << r.output;
  for (const auto& path : live) EXPECT_TRUE(fs::exists(Out() / path)) << path;
  EXPECT_FALSE(fs::exists(Out() / older));
  EXPECT_TRUE(fs::exists(Out() / newer));
  EXPECT_EQ(Rebuild(Entries()[0]), big);
}

TEST_F(PublishTool, SweepsOnlyTheTemporariesAStoppedPublishLeft) {
  WriteAll(Src() / "data/big.pak", GameData(1'500'000, 13));
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  const std::string object = "ab" + std::string(62, '0');
  const std::vector<std::string> left = {
      "data/.big.pak.bz2.tmp-4242",  // a payload being compressed
      ".files.xml.tmp-3141592653",
      ".files.xml.sig.tmp-1",
      "..publish-state.tmp-77",
      ".download.php.tmp-9",
      "chunks/ab/." + object + ".zst.tmp-31337",
      "chunks/ab/." + object + ".map.tmp-2",
      "chunks/ab/." + object + ".index.tmp-3",
      "chunks/.lists/.00000000000000ff.tmp-5",
      "chunks/..verified.tmp-6",
  };
  const std::vector<std::string> kept = {
      "data/.big.pak.bz2.tmp-",
      "data/.big.pak.bz2.tmp-12x",
      "data/big.pak.bz2.tmp-1",
      "data/.notes.txt.tmp-1",
      ".other.xml.tmp-1",
      "chunks/ab/.ab00.zst.tmp-1",
      "chunks/cd/." + object + ".zst.tmp-1",
      "chunks/.lists/.xyz.tmp-1",
      ".bz2.tmp-1",
  };
  std::uintmax_t bytes = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    WriteAll(Out() / left[i], std::string(1000 * (i + 1), 't'));
    bytes += 1000 * (i + 1);
  }
  for (const auto& path : kept) WriteAll(Out() / path, "mine");

  Result r = Publish({"--chunk-min-file", "1M"});
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("Removed " + std::to_string(left.size()) + " temporaries (" +
                          std::to_string(bytes) + " bytes) that a stopped publish had left"),
            std::string::npos)
      << r.output;
  for (const auto& path : left) EXPECT_FALSE(fs::exists(Out() / path)) << path;
  for (const auto& path : kept) EXPECT_EQ(ReadAll(Out() / path), "mine") << path;
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_EQ(r.output.find("temporaries"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace gatehouse::test
