// The chunk path against a host that misbehaves or a player's machine that does: lists that state
// absurd sizes, answers without end, a full disk, ranges answered otherwise than asked, an old copy
// that changes under the patch. Over a scripted server on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "chunk_tree.h"
#include "engine/base/manifest.h"
#include "engine/fetching/chunk_store.h"
#include "engine/fetching/request.h"
#include "engine/installing/checker.h"
#include "engine/installing/chunk_patch.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "store_server.h"

// The sanitizers' allocators report each allocation to hooks (their common interface; GCC ships no
// header for it).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GATEHOUSE_HEAP_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace gatehouse::test {
namespace {

struct TUpdated {
  bool done = false;
  std::vector<std::string> boxes;
  std::int64_t patched = 0;    // bytes the run took off the network for chunks
  std::int64_t totalSize = 0;  // the total the bar ran to
  std::vector<std::string> events;
};

// Every position a bar showed lay within the bar's total at the time. A report sets a bar's
// position before its maximum, so a maximum right after a position counts for it.
void ExpectBarsWithinTheirTotals(const std::vector<std::string>& events) {
  struct TSet {
    std::string bar, what;
    std::int64_t value = 0;
  };
  const auto parse = [](const std::string& event) -> std::optional<TSet> {
    const std::size_t dot = event.find('.');
    const std::size_t is = event.find('=');
    if (dot == std::string::npos || is == std::string::npos || !event.substr(0, dot).ends_with("_progress"))
      return std::nullopt;
    return TSet{event.substr(0, dot), event.substr(dot + 1, is - dot - 1), std::stoll(event.substr(is + 1))};
  };
  std::map<std::string, std::int64_t> max;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto set = parse(events[i]);
    if (!set) continue;
    if (set->what == "max") max[set->bar] = set->value;
    if (set->what != "position" || !max.contains(set->bar)) continue;
    std::int64_t bound = max[set->bar];
    if (const auto next = i + 1 < events.size() ? parse(events[i + 1]) : std::nullopt;
        next && next->bar == set->bar && next->what == "max")
      bound = next->value;
    EXPECT_LE(set->value, bound) << set->bar;
  }
}

std::vector<std::string> ChunkTargets(const std::vector<TStoreExchange>& served) {
  std::vector<std::string> targets;
  for (const TStoreExchange& e : served)
    if (e.target.ends_with(".zst")) targets.push_back(e.target);
  return targets;
}
int RequestsFor(const std::vector<TStoreExchange>& served, std::string_view target) {
  return static_cast<int>(std::count_if(served.begin(), served.end(),
                                        [&](const TStoreExchange& e) { return e.target == target; }));
}

struct ChunkFaultsTest : TChunkFolders {
  TUpdated Update(const TStoreServer& server) {
    TRunFixture fx;
    auto run = fx.MakeRun(server.BaseUrl());
    run->launcherFolder = install;
    TUpdated updated;
    if (FetchManifest(*run)) {
      FileList list = ReadManifest(run->manifestText, fx.window.dialogs).files;
      CheckFiles(*run, list, true);
      updated.done = DownloadFiles(*run, list);
    }
    updated.boxes = fx.Boxes();
    updated.patched = run->patched;
    updated.totalSize = run->totalSize;
    updated.events = fx.window.log.Events();
    ExpectBarsWithinTheirTotals(updated.events);
    return updated;
  }
};

// However large a list says a file's index is, and however long its answer runs, the launcher holds
// no more of it than the index a sane file can have, and the file comes by its payload.
TEST_F(ChunkFaultsTest, AnIndexIsNeverHeldPastItsBound) {
  struct TCase {
    const char* name;
    std::int64_t length;  // the list's length of the file; 0: the file's own
    std::int64_t size;    // the list's size of the index; 0: the index's own
    std::int64_t most;    // the most the launcher may take
  };
  const TCase cases[] = {
      {"a terabyte file with an index of 2.5 GB", std::int64_t{1} << 40, 2684354000, MaxChunkIndexSize},
      {"an index of the size the list states, answered without end", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree);
    TChunkTree published(tree, before);
    if (c.length != 0) published.entry.length = c.length;
    if (c.size != 0) published.entry.chunks->size = c.size;
    published.WriteList();
    WriteAll(install / "big.dat", RandomText(FileSize, 2));
    TStoreServer server(tree);
    server.SetScript([](TStoreExchange& e) { e.endless = e.target.ends_with(".index"); });
    const TUpdated updated = Update(server);
    EXPECT_TRUE(updated.done);
    EXPECT_TRUE(updated.boxes.empty()) << ::testing::PrintToString(updated.boxes);
    EXPECT_LE(updated.patched, c.most != 0 ? c.most : published.index.size);
    EXPECT_TRUE(ReadAll(install / "big.dat") == before);
    EXPECT_EQ(RequestsFor(server.Requests(), "/big.dat.bz2"), 1);
  }
}

// A disk that fills while a file is made from chunks ends the run at once with the reason and the
// folder: the payload would only fill the same disk.
TEST_F(ChunkFaultsTest, AFullDiskEndsTheRunAtOnceAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small filesystem of its own needs root to mount";
  // Room for the old copy and a third of the new file.
  const std::string size = "size=" + std::to_string((FileSize + (4u << 20)) >> 10) + "k";
  if (::mount("tmpfs", install.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "no tmpfs to mount";
  struct TUnmount {
    fs::path path;
    ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{install};
  std::string after = before;
  after.replace(1 << 20, 64 << 10, RandomText(64 << 10, 2));
  TChunkTree published(tree, after);
  WriteAll(install / "big.dat", before);
  TStoreServer server(tree);
  const TUpdated updated = Update(server);
  EXPECT_FALSE(updated.done);
  EXPECT_EQ(updated.boxes,
            (std::vector<std::string>{"Error: The disk is full: there is no room for \"big.dat\" in \"" +
                                      install.string() + "\". Free some space there and try again."}));
  EXPECT_EQ(RequestsFor(server.Requests(), "/big.dat.bz2"), 0);
  EXPECT_TRUE(ReadAll(install / "big.dat") == before);
}

// New bytes that stand at several places of the new file cross once.
TEST_F(ChunkFaultsTest, AChunkTheNewFileRepeatsIsFetchedOnce) {
  const std::string fresh = RandomText(256 << 10, 3);
  std::string after = before;
  for (const std::size_t at : {10u << 20, 6u << 20, 2u << 20}) after.insert(at, fresh);
  TChunkTree published(tree, after);
  std::set<Sha256Digest> distinct;
  for (const CutChunk& chunk : published.chunks) distinct.insert(chunk.digest);
  ASSERT_LT(distinct.size() + 6, published.chunks.size());  // the fresh bytes' chunks, thrice
  WriteAll(install / "big.dat", before);
  TStoreServer server(tree);
  const TUpdated updated = Update(server);
  EXPECT_TRUE(updated.done);
  EXPECT_TRUE(ReadAll(install / "big.dat") == after);
  const std::vector<std::string> fetched = ChunkTargets(server.Requests());
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size());
  const auto missing = published.ChunksMissingFrom(before);
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
            std::set<std::string>(missing.begin(), missing.end()));
  EXPECT_TRUE(Leftovers(install).empty());
}

// An old copy that changes while the new file is made from it (published without payloads, so
// that the chunks are the only way): the chunks that changed are fetched, and only those.
TEST_F(ChunkFaultsTest, AnOldCopyChangedDuringThePatchCostsOnlyTheChunksThatChanged) {
  std::string after = before;
  after.replace(3 << 20, 64 << 10, RandomText(64 << 10, 2));
  TChunkTree published(tree, after);
  fs::remove(tree / "big.dat.bz2");
  WriteAll(install / "big.dat", before);
  const std::string scribble = RandomText(32 << 10, 4);
  std::string changed = before;
  changed.replace(8 << 20, scribble.size(), scribble);
  TStoreServer server(tree);
  std::atomic<bool> scribbled{false};
  server.SetScript([&](TStoreExchange& e) {
    // Once the patch has begun (its first chunk asked for), before it reaches 8 MiB.
    if (!e.target.ends_with(".zst") || scribbled.exchange(true)) return;
    std::fstream old(install / "big.dat", std::ios::in | std::ios::out | std::ios::binary);
    old.seekp(8 << 20);
    old.write(scribble.data(), static_cast<std::streamsize>(scribble.size()));
  });
  const TUpdated updated = Update(server);
  EXPECT_TRUE(updated.done);
  EXPECT_TRUE(updated.boxes.empty()) << ::testing::PrintToString(updated.boxes);
  EXPECT_TRUE(ReadAll(install / "big.dat") == after);
  const auto served = server.Requests();
  EXPECT_EQ(RequestsFor(served, "/big.dat.bz2"), 0);
  std::multiset<std::string> expected = published.ChunksMissingFrom(before);
  for (const std::string& chunk : published.ChunksMissingFrom(changed))
    if (!expected.contains(chunk)) expected.insert(chunk);
  const std::vector<std::string> fetched = ChunkTargets(served);
  EXPECT_EQ(std::multiset<std::string>(fetched.begin(), fetched.end()), expected);
  EXPECT_TRUE(Leftovers(install).empty());
}

// Ranges answered otherwise than asked: the whole chunk that came instead is used, a passing error
// costs that range once more and no other range, and the bars stay within their totals.
TEST_F(ChunkFaultsTest, RangesAnsweredOtherwiseCostNoMoreThanTheyMust) {
  std::string after = before;
  after.replace((5 << 20) + 100, 64 << 10, RandomText(64 << 10, 2));
  after.insert(8 << 20, RandomText(3000, 3));
  struct TCase {
    const char* name;
    std::function<void(TStoreExchange&)> script;
  };
  std::atomic<int> ranges{0};
  const TCase cases[] = {
      {"every range answered with the whole chunk", [](TStoreExchange& e) { e.wholeForRange = true; }},
      {"the first range answered 503",
       [&](TStoreExchange& e) {
         if (!e.range.empty() && ranges++ == 0) e.status = 503;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree);
    TChunkTree published(tree, after, true);
    WriteAll(install / "big.dat", before);
    TStoreServer server(tree);
    server.SetScript(c.script);
    const TUpdated updated = Update(server);
    EXPECT_TRUE(updated.done);
    EXPECT_TRUE(ReadAll(install / "big.dat") == after);
    EXPECT_LE(updated.patched, updated.totalSize);
    const auto served = server.Requests();
    EXPECT_EQ(RequestsFor(served, "/big.dat.bz2"), 0);
    // Each chunk is asked for once, but the one whose range failed: twice, as a range both times.
    std::map<std::string, std::vector<std::string>> asked;
    for (const TStoreExchange& e : served)
      if (e.target.ends_with(".zst")) asked[e.target].push_back(e.range);
    int ranged = 0;
    int twice = 0;
    for (const auto& [target, rangesAsked] : asked) {
      ranged += rangesAsked.front().empty() ? 0 : 1;
      twice += rangesAsked.size() > 1 ? 1 : 0;
      EXPECT_TRUE(std::all_of(rangesAsked.begin(), rangesAsked.end(), [&](const std::string& r) {
        return r == rangesAsked.front();
      })) << target;
    }
    EXPECT_GE(ranged, 2);
    EXPECT_EQ(twice, ranges > 0 ? 1 : 0);
  }
}

// Holds the live heap bytes and their peak, under a sanitizer whose allocator reports them.
#ifdef GATEHOUSE_HEAP_HOOKS
std::atomic<std::int64_t> heapLive{0};
std::atomic<std::int64_t> heapPeak{0};
void OnMalloc(const volatile void*, std::size_t size) {
  const std::int64_t live = heapLive += static_cast<std::int64_t>(size);
  for (std::int64_t peak = heapPeak; live > peak && !heapPeak.compare_exchange_weak(peak, live);) {
  }
}
void OnFree(const volatile void* pointer) {
  heapLive -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}
#endif

// The range plan of a file that mostly changed holds about what the maps hold, not an entry for
// every kilobyte of the old copy the new file drops.
TEST_F(ChunkFaultsTest, PlanningRangesHoldsNoMoreThanTheMaps) {
#ifndef GATEHOUSE_HEAP_HOOKS
  GTEST_SKIP() << "the heap is measured through a sanitizer's allocator";
#else
  // The old copy's first 2 MiB stay; the rest is new, but for a few bytes in each of the first
  // changed chunks, which then come as ranges.
  const std::string old = RandomText(32 << 20, 5);
  std::string after = old.substr(0, 2 << 20) + RandomText(30 << 20, 6);
  after.replace(2 << 20, 16 << 10, old.substr(2 << 20, 16 << 10));
  ChunkPlan plan;
  plan.local = install / "big.dat";
  plan.partial = install / ".big.dat.part";
  WriteAll(plan.local, old);
  for (const CutChunk& chunk : CutText(after))
    plan.index.chunks.push_back({chunk.digest, chunk.length, chunk.length + 3});
  plan.index.length = static_cast<std::int64_t>(after.size());
  ASSERT_TRUE(PlanChunks(plan, [] { return false; }));
  std::map<std::size_t, ChunkMap> maps;
  const std::vector<std::size_t> worthy = MapWorthy(plan);
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < plan.index.chunks.size(); offset += plan.index.chunks[i++].length)
    if (std::ranges::find(worthy, i) != worthy.end())
      maps.emplace(i, *MapChunk(Bytes(after).subspan(offset, plan.index.chunks[i].length), 3));
  ASSERT_FALSE(maps.empty());
  std::int64_t mapBytes = 0;
  for (const auto& [chunk, map] : maps) mapBytes += std::ssize(map.blocks) * std::int64_t{sizeof(ChunkBlock)};

  heapLive = 0;
  heapPeak = 0;
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  PlanRanges(plan, maps);
  __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
  RecordProperty("heap_peak", static_cast<int>(heapPeak));
  EXPECT_FALSE(plan.ranges.empty());
  // A chunk's bytes as they are read, and a few entries per block of the maps.
  EXPECT_LE(heapPeak, std::int64_t{ChunkRule{}.max} + 4 * mapBytes + (64 << 10)) << mapBytes;
#endif
}

// Each request of the chunk store keeps libcurl's words for its own failure, though others fail
// while it is in flight.
TEST(ChunkStoreRequests, EachFailureIsItsOwn) {
  TSandbox tree;
  TStoreServer server(tree.Path());
  std::atomic<bool> firstAnswered{false};
  server.SetScript([&](TStoreExchange& e) {
    // The second fails only after the first has: its words are the last libcurl writes.
    if (e.target == "/second") {
      waitFor([&] { return firstAnswered.load(); });
      e.cutAfter = 100;
    }
  });
  WriteAll(tree / "first", std::string(1000, 'a'));
  WriteAll(tree / "second", std::string(3000, 'b'));
  TRunFixture fx;
  auto run = fx.MakeRun(server.BaseUrl());
  TChunkStore store(*run, {});
  // A body past its bound, and one cut short.
  ASSERT_TRUE(store.Want(1, "first", 10));
  ASSERT_TRUE(store.Want(2, "second", 10000));
  std::vector<std::uint8_t> body;
  const RequestResult first = store.Take(1, body);
  firstAnswered = true;
  const RequestResult second = store.Take(2, body);
  ASSERT_FALSE(first.Ok());
  ASSERT_FALSE(second.Ok());
  // The words after the address.
  const auto words = [&](const RequestResult& result) {
    const std::string text = Utf16ToUtf8(FailureText(*run, result));
    return text.substr(text.find(": ") + 2);
  };
  EXPECT_NE(words(first), words(second)) << words(first);
}

}  // namespace
}  // namespace gatehouse::test
