// The publish program, run as a process over real folders; its tree served by download.php.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/manifest_format.h"
#include "core/manifest_writer.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/codecs/zstd_chunk.h"
#include "publish_fixture.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

TEST_F(PublishTool, WritesTheManifestAndOnePayloadPerFile) {
  const std::map<std::string, std::string> tree{
      {"readme.txt", "hello\n"},
      {"config.ini", "volume=3\n"},
      {"launcher", "#!launcher binary"},
      {"data/maps/one.map", std::string(300000, 'm') + "end"},
      {"data/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 & (co).txt", "non-ASCII"},
      {"data/empty.bin", ""},
  };
  for (const auto& [path, content] : tree) WriteAll(Src() / path, content);

  const Result r = Publish({"--timestamp", "00675E1f2a", "--self", "launcher", "--critical", "data/**",
                            "--critical", "*.txt", "--once", "*.ini", "-j", "3"});
  ASSERT_EQ(r.exit, 0) << r.output;

  auto size = [&](const std::string& path) { return std::to_string(fs::file_size(Out() / (path + ".bz2"))); };
  auto line = [&](const std::string& element, const std::string& path, const std::string& manifestPath,
                  const std::string& extra = "") {
    return "  <" + element + " path=\"" + manifestPath + "\" hash=\"" + Md5Hex(tree.at(path)) + "\" size=\"" +
           size(path) + "\" length=\"" + std::to_string(tree.at(path).size()) + "\"" + extra + " sha256=\"" +
           Sha256Sum(Src() / path) + "\"/>\n";
  };
  const std::string nonAscii = "data/za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 & (co).txt";
  EXPECT_EQ(ReadAll(Out() / "files.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n"
            "  <header timestamp=\"675e1f2a\"/>\n" +
                line("self", "launcher", "launcher") +
                line("file", "config.ini", "config.ini", " once=\"\"") +
                line("critical", "data/empty.bin", "data\\empty.bin") +
                line("critical", "data/maps/one.map", "data\\maps\\one.map") +
                line("critical", nonAscii, "data\\za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 &amp; (co).txt") +
                line("critical", "readme.txt", "readme.txt") + "</files>\n");

  for (const auto& [path, content] : tree) {
    const auto streams = Bunzip2Streams(ReadAll(Out() / (path + ".bz2")));
    ASSERT_EQ(streams.size(), 1u) << path;
    EXPECT_EQ(streams[0], content) << path;
  }
  EXPECT_FALSE(fs::exists(Out() / "download.php"));
  EXPECT_TRUE(Leftovers().empty());
}

// Files of several blocks are compressed on all threads and joined into one stream that bzip2 reads:
// words, runs of four (the most bzip2's first step makes of its input) and random bytes, beside
// small files compressed whole at the same time.
TEST_F(PublishTool, LargeFilesBecomeOneOrdinaryStreamOnAllThreads) {
  std::mt19937 random(5);
  std::string words, fours, noise(1500000, '\0');
  while (words.size() < 3000000) words += std::to_string(random() % 5000) + (random() % 9 ? " " : "\n");
  while (fours.size() < 2000000) fours.append(4, static_cast<char>('a' + random() % 26));
  for (char& c : noise) c = static_cast<char>(random());
  const std::map<std::string, std::string> files = {
      {"words.txt", words}, {"fours.bin", fours}, {"noise.bin", noise}, {"a.txt", "small"}, {"b.txt", ""}};
  for (const auto& [name, content] : files) WriteAll(Src() / name, content);

  for (const char* jobs : {"3", "1"}) {
    fs::remove_all(Out());
    ASSERT_EQ(Publish({"--jobs", jobs}).exit, 0) << jobs;
    for (const auto& [name, content] : files) {
      const fs::path payload = Out() / (name + ".bz2");
      EXPECT_EQ(RunProgram({"bunzip2", "-t", payload.string()}, FWork / "bunzip2.log"), 0) << name;
      const auto streams = Bunzip2Streams(ReadAll(payload));
      ASSERT_EQ(streams.size(), 1u) << name;
      EXPECT_TRUE(streams[0] == content) << name << " with " << jobs << " jobs";
    }
  }
}

TEST_F(PublishTool, TimestampAlwaysRisesAboveThePublishedOne) {
  WriteAll(Src() / "a.txt", "a");
  ASSERT_EQ(Publish().exit, 0);
  const std::uint64_t first = Timestamp();
  EXPECT_GT(first, 0x60000000u);  // the current time in seconds
  ASSERT_EQ(Publish().exit, 0);
  EXPECT_GT(Timestamp(), first);

  // Far ahead of the clock, the published timestamp is counted from only when asked: launchers that
  // took it would refuse every list below it.
  ASSERT_EQ(Publish({"--timestamp", "7000000000000000"}).exit, 0);
  const Result ahead = Publish();
  EXPECT_EQ(ahead.exit, 1);
  EXPECT_NE(ahead.output.find("7000000000000000 is more than a day ahead of the clock"), std::string::npos)
      << ahead.output;
  EXPECT_EQ(Timestamp(), 0x7000000000000000u);
  ASSERT_EQ(Publish({"--timestamp", "7000000000000001"}).exit, 0);

  const Result lower = Publish({"--timestamp", "10"});  // honoured, with a warning
  EXPECT_EQ(lower.exit, 0);
  EXPECT_NE(lower.output.find("not above"), std::string::npos) << lower.output;
  EXPECT_EQ(Timestamp(), 0x10u);

  const Result huge = Publish({"--timestamp", "7ff0000000000000"});  // a double infinity to launchers
  EXPECT_EQ(huge.exit, 1) << huge.output;
  EXPECT_EQ(Timestamp(), 0x10u);

  WriteAll(Out() / "files.xml", "<files><header/></files>");
  const Result unreadable = Publish();
  EXPECT_EQ(unreadable.exit, 1);
  EXPECT_NE(unreadable.output.find("--timestamp"), std::string::npos) << unreadable.output;
  EXPECT_EQ(Publish({"--timestamp", "20"}).exit, 0);
}

TEST_F(PublishTool, ExpiresIsWrittenOnTheHeaderOnlyWhenAsked) {
  WriteAll(Src() / "a.txt", "a");
  const auto expires = [&]() -> std::optional<std::uint64_t> {
    pugi::xml_document doc;
    doc.load_file((Out() / "files.xml").c_str());
    const auto attribute = doc.document_element().first_child().attribute("expires");
    if (!attribute) return std::nullopt;
    return std::stoull(attribute.value(), nullptr, 16);
  };
  ASSERT_EQ(Publish().exit, 0);
  EXPECT_FALSE(expires());

  struct Case {
    const char* duration;
    std::uint64_t seconds;
  };
  for (const Case c :
       {Case{"30d", 30 * 86400}, Case{"12h", 12 * 3600}, Case{"2w", 14 * 86400}, Case{"90s", 90}}) {
    SCOPED_TRACE(c.duration);
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_EQ(Publish({"--expires", c.duration}).exit, 0);
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_TRUE(expires());
    EXPECT_GE(*expires(), before + c.seconds);
    EXPECT_LE(*expires(), after + c.seconds);
  }

  const std::string published = ReadAll(Out() / "files.xml");
  for (const char* bad : {"30", "d", "0d", "-1d", "30y", "1.5d", "99999999999d", ""}) {
    SCOPED_TRACE(bad);
    const Result r = Publish({"--expires", bad});
    EXPECT_EQ(r.exit, 2) << r.output;
    EXPECT_NE(r.output.find("--expires needs a duration"), std::string::npos) << r.output;
    EXPECT_EQ(ReadAll(Out() / "files.xml"), published);
  }
}

TEST_F(PublishTool, RepublishOnlyHashesUnchangedFilesAndDropsGoneOnes) {
  WriteAll(Src() / "keep.txt", "keep");
  WriteAll(Src() / "change.txt", "before");
  WriteAll(Src() / "gone/deep/old.bin", "old");
  ASSERT_EQ(Publish().exit, 0);
  auto stamp = [&](const char* payload) {
    struct stat st {};
    ::stat((Out() / payload).c_str(), &st);
    return std::pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000LL);
  };
  const auto keepStamp = stamp("keep.txt.bz2");

  Result r = Publish();
  ASSERT_EQ(r.exit, 0);
  EXPECT_NE(r.output.find("(0 compressed, 3 unchanged, 0 removed)"), std::string::npos) << r.output;
  EXPECT_EQ(stamp("keep.txt.bz2"), keepStamp);

  WriteAll(Src() / "change.txt", "after!");  // same size, new content
  fs::remove_all(Src() / "gone");
  fs::remove(Out() / "keep.txt.bz2");  // a payload lost on the server is made again
  r = Publish();
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("(2 compressed, 0 unchanged, 1 removed)"), std::string::npos) << r.output;
  EXPECT_EQ(Bunzip2Streams(ReadAll(Out() / "change.txt.bz2")), std::vector<std::string>{"after!"});
  EXPECT_TRUE(fs::exists(Out() / "keep.txt.bz2"));
  EXPECT_FALSE(fs::exists(Out() / "gone"));
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "change.txt");
  EXPECT_EQ(entries[0].hash, Md5Hex("after!"));
}

TEST_F(PublishTool, RepublishRemakesAPayloadDamagedAtItsLength) {
  WriteAll(Src() / "keep.txt", std::string(5000, 'k'));
  WriteAll(Src() / "other.txt", "other");
  WriteAll(Src() / "gone.txt", "gone");
  ASSERT_EQ(Publish().exit, 0);

  std::string payload = ReadAll(Out() / "keep.txt.bz2");
  payload[payload.size() / 2] ^= 0x20;
  WriteAll(Out() / "keep.txt.bz2", payload);
  Result r = Publish();
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("(1 compressed, 2 unchanged, 0 removed)"), std::string::npos) << r.output;
  EXPECT_EQ(Bunzip2Streams(ReadAll(Out() / "keep.txt.bz2")),
            std::vector<std::string>{std::string(5000, 'k')});

  // A state file from before payload digests were recorded: every payload is made anew, and those
  // of files that are gone are still removed.
  AgeState(1, 4, 3);
  fs::remove(Src() / "gone.txt");
  r = Publish();
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("(2 compressed, 0 unchanged, 1 removed)"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(Out() / "gone.txt.bz2"));
  r = Publish();
  EXPECT_NE(r.output.find("(0 compressed, 2 unchanged, 0 removed)"), std::string::npos) << r.output;
}

TEST_F(PublishTool, LargeFilesGoIntoTheChunkStoreAndRebuildExactly) {
  const std::string big = GameData(3'000'000, 1), mid = GameData(700'000, 2);
  WriteAll(Src() / "data/big.pak", big);
  WriteAll(Src() / "mid.bin", mid);
  WriteAll(Src() / "small.txt", "small");
  const Result r = Publish({"--chunk-min-file", "1M"});
  ASSERT_EQ(r.exit, 0) << r.output;

  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "data\\big.pak");
  EXPECT_EQ(Rebuild(entries[0]), big);
  const auto objects = StoreObjects();
  EXPECT_EQ(objects.size(), StorePaths(entries[0]).size());
  EXPECT_GT(objects.size(), 4u);  // an index and several chunks
  for (const auto& path : StorePaths(entries[0])) EXPECT_TRUE(objects.count(path)) << path;
  EXPECT_EQ(entries[1].chunks, "");
  EXPECT_EQ(entries[2].chunks, "");
  // What older launchers fetch is as before.
  EXPECT_EQ(entries[0].size, static_cast<std::int64_t>(fs::file_size(Out() / "data/big.pak.bz2")));
  EXPECT_EQ(Bunzip2Streams(ReadAll(Out() / "data/big.pak.bz2")), std::vector<std::string>{big});
  EXPECT_TRUE(Leftovers().empty());

  // The threshold decides which files are chunked; --no-chunks none.
  struct Case {
    std::vector<std::string> options;
    bool big, mid;
  } cases[] = {{{"--chunk-min-file", "512K"}, true, true},
               {{"--chunk-min-file", "3000001"}, false, false},
               {{}, false, false},  // 4 MiB by default
               {{"--chunk-min-file", "1k", "--no-chunks"}, false, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(Publish(c.options).exit, 0);
    const auto now = Entries();
    EXPECT_EQ(!now[0].chunks.empty(), c.big) << c.options.size();
    EXPECT_EQ(!now[1].chunks.empty(), c.mid) << c.options.size();
    if (c.mid) {
      EXPECT_EQ(Rebuild(now[1]), mid);
    }
  }
}

TEST_F(PublishTool, RepublishWritesOnlyTheChunksAnEditMade) {
  std::string big = GameData(3'000'000, 3);
  WriteAll(Src() / "big.pak", big);
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  const auto first = StoreObjects();
  const std::string firstIndex = Entries()[0].chunks;

  Result r = Publish({"--chunk-min-file", "1M"});
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("0 new chunks (0 bytes) and 0 new indexes"), std::string::npos) << r.output;
  EXPECT_EQ(StoreObjects(), first);

  // An edit in the middle changes the chunks around it and the index; every other object stays as
  // it was, untouched.
  big.replace(1'500'000, 5, "EDIT!");
  WriteAll(Src() / "big.pak", big);
  r = Publish({"--chunk-min-file", "1M"});
  ASSERT_EQ(r.exit, 0) << r.output;
  const auto entry = Entries()[0];
  EXPECT_NE(entry.chunks, firstIndex);
  EXPECT_EQ(Rebuild(entry), big);
  const auto second = StoreObjects();
  std::size_t added = 0;
  for (const auto& [path, stamp] : second) {
    if (!first.count(path)) {
      ++added;
      continue;
    }
    EXPECT_EQ(stamp, first.at(path)) << path;
  }
  EXPECT_GE(added, 2u);  // the index and at least one chunk
  EXPECT_LE(added, 4u);
  EXPECT_EQ(second.size(), first.size() + added);  // nothing removed without --prune
  EXPECT_NE(r.output.find(std::to_string(added - 1) + " new chunks"), std::string::npos) << r.output;

  // A chunk lost from the store is written again, though the file did not change; and a state file
  // from before the store (version 2) still reads: the file is cut again, to the same objects.
  const std::string lost = StorePaths(entry).back();
  fs::remove(Out() / lost);
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("1 new chunks"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(Out() / lost));
  AgeState(2, 5, 2);
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("(0 compressed, 1 unchanged, 0 removed)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("0 new chunks (0 bytes) and 0 new indexes"), std::string::npos) << r.output;
  EXPECT_EQ(Entries()[0].chunks, entry.chunks);
}

TEST_F(PublishTool, PruneRemovesOnlyWhatNoneOfTheLastListsNeeds) {
  std::string big = GameData(3'000'000, 4);
  const auto publish = [&](std::vector<std::string> options = {}) {
    WriteAll(Src() / "big.pak", big);
    options.insert(options.begin(), {"--chunk-min-file", "1M"});
    const Result r = Publish(options);
    EXPECT_EQ(r.exit, 0) << r.output;
    const auto paths = StorePaths(Entries()[0]);
    return std::pair(std::set<std::string>(paths.begin(), paths.end()), r.output);
  };
  const auto only = [](const std::set<std::string>& a, const std::set<std::string>& b,
                       const std::set<std::string>& c = {}) {
    std::set<std::string> left;
    for (const auto& p : a)
      if (!b.count(p) && !c.count(p)) left.insert(p);
    return left;
  };
  const auto first = publish().first;
  big.replace(500'000, 4, "ONE!");
  const auto second = publish().first;
  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& p : first) {
    EXPECT_TRUE(fs::exists(Out() / p)) << "removed without --prune: " << p;
    sizes[p] = fs::file_size(Out() / p);
  }

  // The default keeps this list and the previous one: players updating to it are not broken.
  big.replace(2'500'000, 4, "TWO!");
  const auto [third, output] = publish({"--prune"});
  const auto firstOnly = only(first, second, third), secondOnly = only(second, third);
  ASSERT_FALSE(firstOnly.empty());
  ASSERT_FALSE(secondOnly.empty());
  std::uintmax_t bytes = 0;
  for (const auto& p : firstOnly) bytes += sizes[p];
  EXPECT_NE(output.find("Pruned " + std::to_string(firstOnly.size()) + " objects (" + std::to_string(bytes) +
                        " bytes)"),
            std::string::npos)
      << output;
  for (const auto& p : firstOnly) EXPECT_FALSE(fs::exists(Out() / p)) << p;
  for (const auto& p : second) EXPECT_TRUE(fs::exists(Out() / p)) << p;
  for (const auto& p : third) EXPECT_TRUE(fs::exists(Out() / p)) << p;

  // Keeping one list drops what only the second needed.
  const std::string again = publish({"--prune", "--keep-lists", "1"}).second;
  EXPECT_NE(again.find("Pruned " + std::to_string(secondOnly.size()) + " objects"), std::string::npos)
      << output;
  for (const auto& p : secondOnly) EXPECT_FALSE(fs::exists(Out() / p)) << p;
  EXPECT_EQ(StoreObjects().size(), third.size());
  EXPECT_EQ(Rebuild(Entries()[0]), big);
}

TEST_F(PublishTool, ChunksOnlyDropsThePayloadOfChunkedFilesAlone) {
  const std::string big = GameData(3'000'000, 5);
  WriteAll(Src() / "big.pak", big);
  WriteAll(Src() / "small.txt", "small");
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  ASSERT_TRUE(fs::exists(Out() / "big.pak.bz2"));

  for (int run = 0; run < 2; ++run) {
    const Result r = Publish({"--chunk-min-file", "1M", "--chunks-only"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("launchers from before the chunk store fail to update them"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(Out() / "big.pak.bz2"));
    EXPECT_TRUE(fs::exists(Out() / "small.txt.bz2"));
    const auto entries = Entries();
    EXPECT_EQ(Rebuild(entries[0]), big);
    // Above the single-request bound: an older launcher never asks download.php for it in a batch.
    EXPECT_EQ(entries[0].size, SingleFetchLimit + 1);
    EXPECT_EQ(entries[1].size, static_cast<std::int64_t>(fs::file_size(Out() / "small.txt.bz2")));
  }
  // --verify rebuilds it from the store, there being no payload, and names a damaged chunk.
  Result verify = Run({"--verify", Out().string()});
  EXPECT_EQ(verify.exit, 0) << verify.output;
  EXPECT_NE(verify.output.find("Checked 2 payloads and 1 chunked files"), std::string::npos) << verify.output;
  const std::string chunk = StorePaths(Entries()[0]).back(), frame = ReadAll(Out() / chunk);
  WriteAll(Out() / chunk, frame.substr(0, frame.size() - 1) + static_cast<char>(frame.back() ^ 1));
  verify = Run({"--verify", Out().string()});
  EXPECT_EQ(verify.exit, 1) << verify.output;
  EXPECT_NE(verify.output.find("bad chunks of big.pak: its chunk " + chunk), std::string::npos)
      << verify.output;
  WriteAll(Out() / chunk, frame);

  // Back to payloads for all: the chunked file's is made again.
  ASSERT_EQ(Publish({"--chunk-min-file", "1M"}).exit, 0);
  EXPECT_EQ(Bunzip2Streams(ReadAll(Out() / "big.pak.bz2")), std::vector<std::string>{big});
}

TEST_F(PublishTool, ChunksStoredRawGetBlockMapsThatGoWithThem) {
  const auto span = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // Packed data, then text: the first half's chunks are stored raw, the second's compressed.
  std::string big = PackedData(1'500'000, 6) + GameData(1'500'000, 6);
  WriteAll(Src() / "big.pak", big);
  Result r = Publish({"--chunk-min-file", "1M"});
  ASSERT_EQ(r.exit, 0) << r.output;

  // Each chunk stored raw, and no other, has a map that finds it in its frame, block by block.
  const std::string indexBytes = ReadAll(Out() / StorePaths(Entries()[0]).front());
  const auto index = ReadChunkIndex(span(indexBytes), -1);
  ASSERT_TRUE(index);
  std::map<std::string, std::pair<ino_t, long long>> raw;
  for (const ChunkRef& chunk : index->chunks) {
    const std::string frame = ReadAll(Out() / ChunkStorePath(chunk.digest));
    const std::string path = ChunkMapStorePath(chunk.digest);
    const std::optional<std::uint32_t> offset = RawDataOffset(span(frame), chunk.length);
    EXPECT_EQ(fs::exists(Out() / path), offset.has_value()) << path;
    if (!offset) continue;
    raw[path] = {};
    EXPECT_EQ(Sha256Of(span(frame).subspan(*offset, chunk.length)), chunk.digest);
    const auto map = ReadChunkMap(span(ReadAll(Out() / path)), chunk.length, chunk.compressed);
    ASSERT_TRUE(map) << path;
    EXPECT_EQ(map->dataOffset, *offset);
    std::size_t at = *offset;
    for (const ChunkBlock& block : map->blocks) {
      EXPECT_EQ(BlockTagOf(span(frame).subspan(at, block.length)), block.tag);
      at += block.length;
    }
  }
  EXPECT_GT(raw.size(), 20u);
  EXPECT_LT(raw.size(), index->chunks.size() - 20);
  EXPECT_NE(r.output.find("; " + std::to_string(raw.size()) + " new block maps"), std::string::npos)
      << r.output;
  const auto maps = StoreObjects({".map"});
  ASSERT_EQ(maps.size(), raw.size());
  std::map<std::string, std::string> written;
  for (const auto& [path, stamp] : maps) written[path] = ReadAll(Out() / path);

  // A file cut again leaves the maps there are as they are; a store from before maps gets them
  // then, made from the stored chunks, as at their compression.
  big.replace(2'000'000, 5, "EDIT!");
  WriteAll(Src() / "big.pak", big);
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_EQ(r.output.find("new block maps"), std::string::npos) << r.output;
  EXPECT_EQ(StoreObjects({".map"}), maps);
  for (const auto& [path, bytes] : written) fs::remove(Out() / path);
  big.replace(2'500'000, 5, "EDIT!");
  WriteAll(Src() / "big.pak", big);
  r = Publish({"--chunk-min-file", "1M"});
  EXPECT_NE(r.output.find("; " + std::to_string(raw.size()) + " new block maps"), std::string::npos)
      << r.output;
  for (const auto& [path, bytes] : written) EXPECT_EQ(ReadAll(Out() / path), bytes) << path;

  // --verify names a damaged map as it names a damaged chunk.
  r = Run({"--verify", Out().string()});
  EXPECT_EQ(r.exit, 0) << r.output;
  const std::string& damaged = written.begin()->first;
  struct {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* says;
  } damage[] = {
      {"a tag", [](std::string& b) { b[ChunkMapHeaderSize + 3] ^= 1; }, "does not match its chunk"},
      {"the data's offset", [](std::string& b) { --b[8]; }, "does not say where"},
      {"cut short", [](std::string& b) { b.pop_back(); }, "is refused"},
  };
  for (const auto& d : damage) {
    std::string bytes = written.begin()->second;
    d.spoil(bytes);
    WriteAll(Out() / damaged, bytes);
    r = Run({"--verify", Out().string()});
    EXPECT_EQ(r.exit, 1) << d.name << ": " << r.output;
    EXPECT_NE(r.output.find("bad chunks of big.pak: its chunk map " + damaged + " " + d.says),
              std::string::npos)
        << d.name << ": " << r.output;
  }
  WriteAll(Out() / damaged, written.begin()->second);

  // Other packed data: a prune takes the maps of the chunks it no longer needs with them, and only
  // those.
  big.replace(0, 1'500'000, PackedData(1'500'000, 7));
  WriteAll(Src() / "big.pak", big);
  r = Publish({"--chunk-min-file", "1M", "--prune", "--keep-lists", "1"});
  ASSERT_EQ(r.exit, 0) << r.output;
  for (const auto& [path, bytes] : written) EXPECT_FALSE(fs::exists(Out() / path)) << path;
  const auto now = StoreObjects({".map"});
  EXPECT_GT(now.size(), 20u);
  for (const auto& [path, stamp] : now)
    EXPECT_TRUE(fs::exists(Out() / (path.substr(0, path.size() - 4) + ".zst")));
  EXPECT_EQ(Rebuild(Entries()[0]), big);
  r = Run({"--verify", Out().string()});
  EXPECT_EQ(r.exit, 0) << r.output;
}

TEST_F(PublishTool, VerifyNamesEachBadOrMissingPayload) {
  const char* names[] = {"good.txt",  "old.txt",     "missing.txt", "corrupt.txt", "swapped.txt",
                         "cut.txt",   "trail.txt",   "long.txt",    "sized.txt",   "sha.txt",
                         "shape.txt", "streams.txt", "junk.txt"};
  for (const char* name : names) WriteAll(Src() / "data" / name, std::string(3000, name[0]) + name);
  ASSERT_EQ(Publish().exit, 0);
  Result r = Run({"--verify", Out().string()});
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("Checked 13 payloads"), std::string::npos) << r.output;

  const fs::path data = Out() / "data";
  fs::remove(data / "missing.txt.bz2");
  std::string payload = ReadAll(data / "corrupt.txt.bz2");
  payload[payload.size() / 2] ^= 0x20;
  WriteAll(data / "corrupt.txt.bz2", payload);
  WriteAll(data / "swapped.txt.bz2", ReadAll(data / "good.txt.bz2"));
  fs::resize_file(data / "cut.txt.bz2", fs::file_size(data / "cut.txt.bz2") - 10);
  WriteAll(data / "trail.txt.bz2", ReadAll(data / "trail.txt.bz2") + Bzip2("more"));
  // Several streams, as pbzip2 writes them, are one payload; bytes that begin none are not.
  const std::string streams = std::string(3000, 's') + "streams.txt";
  const std::string split = Bzip2(streams.substr(0, 1000)) + Bzip2(streams.substr(1000));
  WriteAll(data / "streams.txt.bz2", split);
  WriteAll(data / "junk.txt.bz2", ReadAll(data / "junk.txt.bz2") + "junk");
  // Edits one attribute of one entry in files.xml.
  std::string manifest = ReadAll(Out() / "files.xml");
  auto edit = [&](const char* name, const char* attribute, const std::string& value) {
    const std::size_t line = manifest.find(std::string("data\\") + name);
    const std::size_t at = manifest.find(std::string(" ") + attribute + "=\"", line);
    const std::size_t end = manifest.find('"', manifest.find('"', at) + 1);
    manifest.replace(at, end + 1 - at,
                     value.empty() ? "" : std::string(" ") + attribute + "=\"" + value + "\"");
  };
  edit("old.txt", "length", "");  // written before launchers knew `length` and `sha256`
  edit("old.txt", "sha256", "");
  edit("sha.txt", "sha256", Sha256Sum(Src() / "data/good.txt"));
  edit("shape.txt", "sha256", std::string(63, 'a'));
  edit("long.txt", "length", "2999");
  edit("sized.txt", "size", "7");
  edit("streams.txt", "size", std::to_string(split.size()));
  edit("junk.txt", "size", std::to_string(fs::file_size(data / "junk.txt.bz2")));
  WriteAll(Out() / "files.xml", manifest);

  r = Run({"--verify", Out().string()});
  EXPECT_EQ(r.exit, 1) << r.output;
  // A sha256 that is not one is passed over by launchers without keys, as --verify without
  // --trust-key reads the list.
  for (const char* name : names) {
    const bool good = name == std::string_view("good.txt") || name == std::string_view("old.txt") ||
                      name == std::string_view("streams.txt") || name == std::string_view("shape.txt");
    EXPECT_EQ(r.output.find(std::string("data\\") + name) == std::string::npos, good)
        << name << ": " << r.output;
  }
  EXPECT_NE(r.output.find("9 bad"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("bytes that are not bzip2 follow a bzip2 stream"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("does not match its sha256"), std::string::npos) << r.output;
}

TEST_F(PublishTool, FailureLeavesThePublishedTreeAsItWas) {
  WriteAll(Src() / "a.txt", "a");
  WriteAll(Src() / "big.bin", std::string(200000, 'b'));
  ASSERT_EQ(Publish({"--timestamp", "5"}).exit, 0);
  const std::string manifest = ReadAll(Out() / "files.xml");
  WriteAll(Src() / "big.bin", std::string(200000, 'c'));

  // A link to a file that opens but cannot be read.
  fs::create_symlink("/proc/self/mem", Src() / "unreadable.bin");
  Result r = Publish();
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.output.find("unreadable.bin"), std::string::npos) << r.output;
  EXPECT_EQ(ReadAll(Out() / "files.xml"), manifest);
  EXPECT_EQ(Bunzip2Streams(ReadAll(Out() / "big.bin.bz2")),
            std::vector<std::string>{std::string(200000, 'b')});
  EXPECT_TRUE(Leftovers().empty());
  fs::remove(Src() / "unreadable.bin");

  // A payload that cannot be put in place.
  WriteAll(Src() / "blocked.txt", "x");
  WriteAll(Out() / "blocked.txt.bz2" / "occupied", "");
  r = Publish();
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.output.find("blocked.txt.bz2"), std::string::npos) << r.output;
  EXPECT_EQ(ReadAll(Out() / "files.xml"), manifest);
  EXPECT_TRUE(Leftovers().empty());

  // Once the obstacle is gone, the next run repairs everything.
  fs::remove_all(Out() / "blocked.txt.bz2");
  ASSERT_EQ(Publish().exit, 0);
  for (const auto& e : Entries()) {
    const auto streams = Bunzip2Streams(ReadAll(Out() / (e.path + ".bz2")));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(Md5Hex(streams[0]), e.hash) << e.path;
  }
}

TEST_F(PublishTool, SignsWithKeysOfEitherToolAndOpensslChecksTheSignature) {
  WriteAll(Src() / "a.txt", "a");
  const fs::path key = FWork / "keys" / "community.key";
  fs::create_directories(key.parent_path());
  struct Case {
    const char* maker;
    std::vector<std::string> make;  // run in FWork/keys
  } cases[] = {
      {"publish --keygen", {(BinDir() / "publish").string(), "--keygen", key.string()}},
      {"openssl genpkey", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()}},
  };
  for (const auto& c : cases) {
    fs::remove(key);
    fs::remove(key.string() + ".pub");
    ASSERT_EQ(RunProgram(c.make, FWork / "make.log"), 0) << c.maker << ": " << ReadAll(FWork / "make.log");
    // Each tool reads the other's key; the public key publish wrote is the one openssl derives.
    const fs::path derived = FWork / "keys" / "derived.pub";
    ASSERT_EQ(Openssl({"pkey", "-in", key.string(), "-pubout", "-out", derived.string()}), 0) << c.maker;
    if (fs::exists(key.string() + ".pub")) {
      EXPECT_EQ(ReadAll(key.string() + ".pub"), ReadAll(derived)) << c.maker;
      EXPECT_EQ(Openssl({"pkey", "-pubin", "-in", key.string() + ".pub", "-noout"}), 0) << c.maker;
    }

    const Result r = Publish({"--sign", key.string(), "--scope", "game-live"});
    ASSERT_EQ(r.exit, 0) << c.maker << ": " << r.output;
    EXPECT_EQ(r.output.find("PRIVATE"), std::string::npos) << r.output;
    EXPECT_EQ(fs::file_size(Out() / "files.xml.sig"), 64u) << c.maker;
    EXPECT_TRUE(OpensslAcceptsSignature(derived)) << c.maker << ": " << ReadAll(FWork / "openssl.log");
    EXPECT_TRUE(Leftovers().empty()) << c.maker;

    // The signature covers every byte of the manifest.
    std::string manifest = ReadAll(Out() / "files.xml");
    manifest[manifest.find("a.txt")] = 'b';
    WriteAll(Out() / "files.xml", manifest);
    EXPECT_FALSE(OpensslAcceptsSignature(derived)) << c.maker;
  }
}

// files.xml is unsigned to whoever can write the output folder (or a server copy synced back): a
// signed publish counts up only from a list signed with its own key, and needs a scope.
TEST_F(PublishTool, SignedPublishCountsOnlyFromAListItsKeySignedAndNamesItsScope) {
  const fs::path key = FWork / "community.key", otherKey = FWork / "other.key";
  ASSERT_EQ(Run({"--keygen", key.string()}).exit, 0);
  ASSERT_EQ(Run({"--keygen", otherKey.string()}).exit, 0);
  WriteAll(Src() / "a.txt", "a");
  const std::vector<std::string> sign{"--sign", key.string(), "--scope", "game-live"};
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));

  const Result noScope = Publish({"--sign", key.string()});
  EXPECT_EQ(noScope.exit, 1);
  EXPECT_NE(noScope.output.find("--sign needs --scope NAME"), std::string::npos) << noScope.output;
  EXPECT_FALSE(fs::exists(Out() / "files.xml"));
  EXPECT_EQ(Publish({"--scope", "game live"}).exit, 2);

  ASSERT_EQ(Publish(sign).exit, 0);
  EXPECT_NE(ReadAll(Out() / "files.xml").find("<files scope=\"game-live\">"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> spoil;  // on the published list, before publishing again signed
    bool countedFrom;             // the next timestamp is above the published one
  };
  const Case cases[] = {
      {"signed by the key", [] {}, true},
      {"files.xml edited to the end of time",
       [&] {
         std::string manifest = ReadAll(Out() / "files.xml");
         const std::string hex = TimestampHex(Timestamp());
         manifest.replace(manifest.find(hex), hex.size(), "7fe0000000000000");
         WriteAll(Out() / "files.xml", manifest);
       },
       false},
      {"signature removed", [&] { fs::remove(Out() / "files.xml.sig"); }, false},
      {"signed by another key",
       [&] {
         ASSERT_EQ(
             Publish({"--timestamp", "7fe0000000000000", "--sign", otherKey.string(), "--scope", "x"}).exit,
             0);
       },
       false},
  };
  // An hour ahead of the clock: counted from, the next is one above it; from the clock, below it.
  const std::uint64_t ahead = now + 3600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> signAhead = sign;
    signAhead.insert(signAhead.end(), {"--timestamp", TimestampHex(ahead)});
    ASSERT_EQ(Publish(signAhead).exit, 0);
    c.spoil();
    const Result r = Publish(sign);
    ASSERT_EQ(r.exit, 0) << r.output;
    if (c.countedFrom) {
      EXPECT_EQ(Timestamp(), ahead + 1);
    } else {
      EXPECT_GE(Timestamp(), now);
      EXPECT_LT(Timestamp(), ahead);
      EXPECT_NE(r.output.find("not signed by this key"), std::string::npos) << r.output;
    }
  }
}

// --verify reads the list as the launcher does, and with --trust-key and --scope checks it as a
// launcher that trusts the key.
TEST_F(PublishTool, VerifyChecksSignatureAndScopeAndEveryEntryTheLauncherWouldFetch) {
  const fs::path key = FWork / "community.key", otherKey = FWork / "other.key";
  ASSERT_EQ(Run({"--keygen", key.string()}).exit, 0);
  ASSERT_EQ(Run({"--keygen", otherKey.string()}).exit, 0);
  WriteAll(Src() / "a.txt", "a");
  ASSERT_EQ(Publish({"--sign", key.string(), "--scope", "game-live"}).exit, 0);
  const std::string pub = key.string() + ".pub";
  const std::string tree = Out().string();

  Result r = Run({"--verify", tree, "--trust-key", pub, "--scope", "game-live"});
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("scope game-live"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Checked 1 payloads"), std::string::npos) << r.output;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {"another game's scope",
       {"--verify", tree, "--trust-key", pub, "--scope", "other"},
       "not for \"other\""},
      {"an untrusted key",
       {"--verify", tree, "--trust-key", otherKey.string() + ".pub"},
       "not signed by this community"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = Run(c.args);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
  }

  // An element of a name the old check passed over is an entry to the launcher, and its payload is
  // checked; the edit also breaks the signature.
  std::string manifest = ReadAll(Out() / "files.xml");
  manifest.insert(manifest.find("</files>"),
                  "  <extra path=\"b.txt\" hash=\"" + std::string(32, '0') + "\" size=\"1\"/>\n");
  WriteAll(Out() / "files.xml", manifest);
  r = Run({"--verify", tree});
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("bad payload b.txt.bz2: missing"), std::string::npos) << r.output;
  r = Run({"--verify", tree, "--trust-key", pub});
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("not made over this files.xml"), std::string::npos) << r.output;
}

TEST_F(PublishTool, KeygenWritesTheKeyForItsOwnerAndNeverReplacesAFile) {
  const fs::path key = FWork / "community.key", pub = FWork / "community.key.pub";
  const Result made = Run({"--keygen", key.string()});
  ASSERT_EQ(made.exit, 0) << made.output;
  EXPECT_EQ(made.output.find("PRIVATE"), std::string::npos) << made.output;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadAll(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(ReadAll(pub).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

  // Either file already there: both stay as they were, and the other is not made.
  for (const fs::path& existing : {key, pub}) {
    fs::remove(key);
    fs::remove(pub);
    WriteAll(existing, "precious");
    const Result r = Run({"--keygen", key.string()});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find(existing.string() + " already exists"), std::string::npos) << r.output;
    EXPECT_EQ(ReadAll(existing), "precious");
    EXPECT_EQ(fs::exists(key) && fs::exists(pub), false) << existing;
  }
  const Result usage = Run({"--keygen", key.string(), Src().string()});
  EXPECT_EQ(usage.exit, 2) << usage.output;
}

TEST_F(PublishTool, SigningWithAnUnusableKeyReplacesNothing) {
  const fs::path good = FWork / "good.key";
  ASSERT_EQ(Run({"--keygen", good.string()}).exit, 0);
  WriteAll(Src() / "a.txt", "before");
  ASSERT_EQ(Publish({"--timestamp", "5", "--sign", good.string(), "--scope", "game-live"}).exit, 0);
  WriteAll(Src() / "a.txt", "after!");
  auto published = [&] {
    std::string all;
    for (const char* name : {"files.xml", "files.xml.sig", ".publish-state", "a.txt.bz2"})
      all += ReadAll(Out() / name) + "|";
    return all;
  };
  const std::string before = published();

  const fs::path bad = FWork / "bad.key";
  struct Case {
    const char* what;
    std::vector<std::string> make;  // openssl arguments writing `bad`; none: `content` is written
    std::string content;
  } cases[] = {
      {"missing", {}, ""},
      {"a public key", {"pkey", "-in", good.string(), "-pubout", "-out", bad.string()}, ""},
      {"another algorithm",
       {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", bad.string()},
       ""},
      {"encrypted",
       {"genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:secret", "-out", bad.string()},
       ""},
      {"damaged", {}, "-----BEGIN PRIVATE KEY-----\nSECRETBYTES\n-----END PRIVATE KEY-----\n"},
      {"a folder", {}, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(bad);
    if (!c.make.empty()) {
      ASSERT_EQ(Openssl(c.make), 0) << c.what;
    }
    if (!c.content.empty()) WriteAll(bad, c.content);
    if (c.what == std::string_view("a folder")) fs::create_directory(bad);
    const Result r = Publish({"--sign", bad.string()});
    EXPECT_EQ(r.exit, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(bad.string()), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(r.output.find("SECRET"), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(published(), before) << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
  }
}

TEST_F(PublishTool, UnsignedRepublishRemovesTheStaleSignature) {
  const fs::path key = FWork / "community.key";
  ASSERT_EQ(Run({"--keygen", key.string()}).exit, 0);
  WriteAll(Src() / "a.txt", "a");
  ASSERT_EQ(Publish({"--sign", key.string(), "--scope", "game-live"}).exit, 0);
  ASSERT_TRUE(fs::exists(Out() / "files.xml.sig"));

  const Result unsigned_ = Publish();
  ASSERT_EQ(unsigned_.exit, 0) << unsigned_.output;
  EXPECT_FALSE(fs::exists(Out() / "files.xml.sig"));
  EXPECT_NE(unsigned_.output.find("removed files.xml.sig"), std::string::npos) << unsigned_.output;

  ASSERT_EQ(Publish({"--sign", key.string(), "--scope", "game-live"}).exit, 0);
  EXPECT_TRUE(OpensslAcceptsSignature(key.string() + ".pub")) << ReadAll(FWork / "openssl.log");
}

TEST_F(PublishTool, OutputInsideTheSourceIsNotPublishedItself) {
  WriteAll(Src() / "a.txt", "a");
  for (int i = 0; i < 2; ++i) {
    const Result r = Run({Src().string(), (Src() / ".site").string()});
    ASSERT_EQ(r.exit, 0) << r.output;
  }
  EXPECT_NE(ReadAll(Src() / ".site" / "files.xml").find("path=\"a.txt\""), std::string::npos);
  EXPECT_EQ(ReadAll(Src() / ".site" / "files.xml").find(".site"), std::string::npos);
}

TEST_F(PublishTool, RefusesNamesLaunchersOrTheServerCannotTake) {
  const char* names[] = {".hidden",     "data/.git/config", "back\\slash.txt", "control\x01.txt",
                         "bad\xFF.txt", "semi;colon.txt",   "co:lon.txt"};
  for (const char* name : names) {
    fs::remove_all(Src());
    fs::remove_all(Out());
    WriteAll(Src() / "fine.txt", "fine");
    WriteAll(Src() / name, "x");
    const Result r = Publish();
    EXPECT_EQ(r.exit, 1) << name;
    EXPECT_NE(r.output.find("cannot publish"), std::string::npos) << name << ": " << r.output;
    EXPECT_FALSE(fs::exists(Out() / "files.xml")) << name;
  }
}

// One list installs on every system: what Win32 reserves, folds or reads as a stream is refused
// on Linux too, each name told with what Windows would make of it.
TEST_F(PublishTool, RefusesNamesWindowsCannotMakeNamingEach) {
  const char* names[] = {"data/aux.txt", "data/what?.txt", "Com1",        "lpt9.log",
                         "pipe|.txt",    "a<b>.txt",       "quote\".txt", "star*.txt",
                         "game.exe.",    "game.exe ",      "data./x.txt", "nul .txt"};
  for (const char* name : names) {
    fs::remove_all(Src());
    WriteAll(Src() / "fine.txt", "fine");
    WriteAll(Src() / name, "x");
    const Result r = Publish();
    EXPECT_EQ(r.exit, 1) << name;
    EXPECT_NE(
        r.output.find(std::string(name) + ": launchers refuse such a path (a name Windows cannot make: "),
        std::string::npos)
        << name << ": " << r.output;
    EXPECT_FALSE(fs::exists(Out() / "files.xml")) << name;
  }
}

// A folder a launcher has run in publishes as the game alone: the launcher's own files, by their
// exact names and patterns, are passed over; look-alikes are not.
TEST_F(PublishTool, PassesOverTheLaunchersOwnFiles) {
  WriteAll(Src() / "game.exe", "game");
  for (const char* own :
       {".launcher.lock", ".launcher.accepted", "data/.map.pak.4242.0.123456.part", "data/.big.pak.kept.part",
        "data/.big.pak.kept-out.part", "data/.big.pak.kept-marks.part"})
    WriteAll(Src() / own, "the launcher's");
  WriteAll(Src() / "data.dat", std::string("\x1F\0\0\0\0\0\0\0", 8));
  WriteAll(Src() / "maps" / "data.dat", "a game file of this name");
  Result r = Publish();
  ASSERT_EQ(r.exit, 0) << r.output;
  std::vector<std::string> paths;
  for (const Entry& e : Entries()) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"game.exe", "maps\\data.dat"}));
  EXPECT_NE(r.output.find("data.dat: the launcher's stored timestamp, not published"), std::string::npos)
      << r.output;

  for (const char* lookalike : {".launcher.lock.old", "data/.big.pak.part", ".launcher.accepted~"}) {
    WriteAll(Src() / lookalike, "x");
    r = Publish();
    EXPECT_EQ(r.exit, 1) << lookalike;
    EXPECT_NE(r.output.find("it is hidden"), std::string::npos) << lookalike << ": " << r.output;
    fs::remove(Src() / lookalike);
  }
}

TEST_F(PublishTool, RefusesLinksAndFollowsOnlyThoseStayingInsideWhenAsked) {
  WriteAll(FWork / "secret", "private key");
  WriteAll(FWork / "elsewhere/x.txt", "outside");
  struct Case {
    const char* link;
    fs::path target;  // relative to the link's folder, or absolute
    // With --follow-links: the entry it adds and that entry's content; none when still refused.
    const char* published;
    const char* content;
  } cases[] = {
      {"data/tex.dds", FWork / "secret", nullptr, nullptr},
      {"data/up.dds", "../../secret", nullptr, nullptr},
      {"shared", FWork / "elsewhere", nullptr, nullptr},
      {"hop.txt", "data/away.lnk", nullptr, nullptr},  // inside, but the next link leaves
      {"data/loop", "..", nullptr, nullptr},
      {"dangling.txt", "nothing", nullptr, nullptr},
      {"alias.txt", "readme.txt", "alias.txt", "hello"},
      {"data/alias.txt", Src() / "readme.txt", "data\\alias.txt", "hello"},
      {"more", "data", "more\\a.txt", "a"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Src());
    fs::remove_all(Out());
    WriteAll(Src() / "readme.txt", "hello");
    WriteAll(Src() / "data/a.txt", "a");
    ASSERT_EQ(Publish({"--timestamp", "5"}).exit, 0);
    const std::string manifest = ReadAll(Out() / "files.xml");
    const std::string state = ReadAll(Out() / ".publish-state");
    fs::create_symlink(c.target, Src() / c.link);
    if (std::string_view(c.link) == "hop.txt") fs::create_symlink(FWork / "secret", Src() / "data/away.lnk");

    const Result refused = Publish();
    EXPECT_EQ(refused.exit, 1) << c.link << ": " << refused.output;
    EXPECT_NE(refused.output.find(c.link), std::string::npos) << refused.output;
    EXPECT_EQ(ReadAll(Out() / "files.xml"), manifest) << c.link;
    EXPECT_EQ(ReadAll(Out() / ".publish-state"), state) << c.link;

    const Result followed = Publish({"--follow-links"});
    if (!c.published) {
      EXPECT_EQ(followed.exit, 1) << c.link << ": " << followed.output;
      EXPECT_NE(followed.output.find(c.link), std::string::npos) << followed.output;
      EXPECT_EQ(ReadAll(Out() / "files.xml"), manifest) << c.link;
      continue;
    }
    ASSERT_EQ(followed.exit, 0) << c.link << ": " << followed.output;
    const auto entries = Entries();
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == c.published; });
    ASSERT_NE(found, entries.end()) << c.link;
    EXPECT_EQ(found->hash, Md5Hex(c.content));
    EXPECT_EQ(entries.size(), 3u) << c.link;
  }
  // Nothing of what lies outside reached the output.
  for (const auto& e : fs::recursive_directory_iterator(Out())) {
    if (e.path().extension() != ".bz2") continue;
    for (const auto& content : Bunzip2Streams(ReadAll(e.path())))
      EXPECT_TRUE(content != "private key" && content != "outside") << e.path();
  }
}

TEST_F(PublishTool, RefusesNamesEqualOnceCaseIsFolded) {
  struct Case {
    const char* one;
    const char* other;
    bool clash;
  } cases[] = {
      {"Readme.txt", "README.TXT", true},
      {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", true},  // "Été", "été"
      {"\xCE\xA3.txt", "\xCF\x82.txt", true},                    // capital and final sigma
      {"Stra\xC3\x9F"
       "e.txt",
       "STRASSE.txt", true},  // full folding: "ß" is "ss"
      {"Data/a.txt", "data/A.txt", true},
      {"maps", "Maps/one.map", true},       // a file and a folder of one name
      {"Data/a.txt", "data/b.txt", false},  // two spellings of one folder lose nothing
      {"\xC3\xA9.txt", "e.txt", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(Src());
    fs::remove_all(Out());
    WriteAll(Src() / "fine.txt", "fine");
    ASSERT_EQ(Publish({"--timestamp", "5"}).exit, 0);
    const std::string manifest = ReadAll(Out() / "files.xml");
    WriteAll(Src() / c.one, "1");
    WriteAll(Src() / c.other, "2");
    const Result r = Publish();
    if (!c.clash) {
      EXPECT_EQ(r.exit, 0) << c.one << ": " << r.output;
      continue;
    }
    EXPECT_EQ(r.exit, 1) << c.one << ": " << r.output;
    EXPECT_NE(r.output.find(c.one), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.other), std::string::npos) << r.output;
    EXPECT_EQ(ReadAll(Out() / "files.xml"), manifest) << c.one;
    EXPECT_FALSE(fs::exists(Out() / (std::string(c.one) + ".bz2"))) << c.one;
  }
}

TEST_F(PublishTool, ReportsWrongUsageAndUnusableFolders) {
  WriteAll(Src() / "launcher", "l");
  WriteAll(FWork / "plain-file", "");
  const Result help = Run({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.output.find("Usage: publish SRC_DIR OUT_DIR"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* says;
  } cases[] = {
      {{}, 2, "needs SRC_DIR and OUT_DIR"},
      {{Src().string(), Out().string(), "--bogus"}, 2, "unknown option"},
      {{Src().string(), Out().string(), "--timestamp", "0xZZ"}, 2, "hexadecimal"},
      {{Src().string(), Out().string(), "--timestamp", "12345678123456789"}, 2, "hexadecimal"},
      {{Src().string(), Out().string(), "-j", "0"}, 2, "-j"},
      {{Src().string(), Out().string(), "--critical"}, 2, "needs a value"},
      {{Src().string(), Out().string(), "--chunk-min-file", "4X"}, 2, "--chunk-min-file needs a size"},
      {{Src().string(), Out().string(), "--chunk-min-file", "0"}, 2, "--chunk-min-file needs a size"},
      {{Src().string(), Out().string(), "--keep-lists", "3"}, 2, "--keep-lists goes with --prune"},
      {{Src().string(), Out().string(), "--prune", "--keep-lists", "0"}, 2, "--keep-lists needs"},
      {{Src().string(), Out().string(), "--chunks-only", "--no-chunks"}, 2, "exclude each other"},
      {{(FWork / "missing").string(), Out().string()}, 1, "is not a folder"},
      {{Src().string(), (FWork / "plain-file" / "out").string()}, 1, "cannot create"},
      {{Src().string(), Src().string()}, 1, "must not be the source folder"},
      {{Src().string(), Out().string(), "--self", "nothing"}, 1, "no such file"},
      {{Src().string(), Out().string(), "--self", "a&b"}, 1, "bare file name"},
      {{"--verify", Out().string(), Src().string()}, 2, "--verify takes no"},
      {{"--verify", (FWork / "missing").string()}, 1, "cannot read"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.says << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST_F(PublishTool, PublishedTreeAnswersBatchesThroughDownloadScript) {
  WriteAll(Src() / "readme.txt", "hello");
  WriteAll(Src() / "data/sub/a b.bin", std::string(50000, 'x'));
  WriteAll(Src() / "data/\xC5\xBC.txt", "non-ASCII");
  WriteAll(Src() / "empty", "");
  ASSERT_EQ(Publish({"--with-script"}).exit, 0);
  ASSERT_EQ(ReadAll(Out() / "download.php"), ReadAll(DownloadScript()));

  TPhpServer server(Out(), false);
  const auto entries = Entries();
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ";") + e.path + ".bz2";
  const HttpResponse r = HttpRequest(server.BaseUrl() + "download.php", BatchRequestBody(list));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto streams = Bunzip2Streams(r.body);
  ASSERT_EQ(streams.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(Md5Hex(streams[i]), entries[i].hash) << entries[i].path;
  EXPECT_EQ(
      HttpRequest(server.BaseUrl() + "files.xml", "", {.post = false, .caFile = "", .skipChecks = false})
          .body,
      ReadAll(Out() / "files.xml"));
}

}  // namespace
}  // namespace gatehouse::test
