// A changed file rebuilt from the chunks its old copy has plus the ones fetched from the chunk store,
// over nginx on 127.0.0.1, with the .bz2 payload whenever anything does not verify.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "chunk_tree.h"
#include "core/manifest_format.h"
#include "core/manifest_writer.h"
#include "engine/base/manifest.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/chunking.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/zstd_chunk.h"
#include "engine/installing/checker.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// nginx's access log: "<protocol> <uri> <status> <connection>" per request.
struct TServed {
  std::string protocol, uri, status, connection;
};
std::vector<TServed> Served(const TNginxTlsServer& server) {
  std::vector<TServed> served;
  std::istringstream log(ReadAll(server.AccessLog()));
  for (TServed s; log >> s.protocol >> s.uri >> s.status >> s.connection;) served.push_back(s);
  return served;
}
std::multiset<std::string> ChunkRequests(const std::vector<TServed>& served) {
  std::multiset<std::string> uris;
  for (const TServed& s : served)
    if (s.uri.starts_with("/chunks/") && s.uri.ends_with(".zst")) uris.insert(s.uri);
  return uris;
}
int Requests(const std::vector<TServed>& served, std::string_view uri) {
  return static_cast<int>(
      std::count_if(served.begin(), served.end(), [&](const TServed& s) { return s.uri == uri; }));
}

struct ChunkPatchTest : TChunkFolders {
  // A run of the transfer as the worker makes it: list, check, fetch.
  // patched: the bytes the run counted off the network.
  bool Update(TNginxTlsServer& server, TTestRun* given = nullptr, std::int64_t* patched = nullptr) {
    TRunFixture fx;
    std::unique_ptr<TTestRun> made;
    if (given == nullptr) {
      made = fx.MakeRun(server.BaseUrl());
      made->launcherFolder = install;
    }
    TTestRun& run = given != nullptr ? *given : *made;
    run.caFile = server.CertPath().string();
    if (!FetchManifest(run)) return false;
    FileList list = ReadManifest(run.manifestText, fx.window.dialogs).files;
    CheckFiles(run, list, true);
    const bool done = DownloadFiles(run, list);
    EXPECT_TRUE(fx.Boxes().empty()) << fx.Boxes().front();
    if (patched != nullptr) *patched = run.patched;
    return done;
  }

  struct TPatched {
    TChunkTree published;
    std::vector<TServed> served;
  };
  // Publishes after (spoilt first when asked) over nginx, plain HTTP/1.1, with before as the old
  // copy: the run installs after and leaves nothing behind.
  TPatched PatchTo(const std::string& after, const std::function<void(TChunkTree&)>& spoil = {},
                   bool maps = false, std::int64_t* networkBytes = nullptr,
                   const std::string& serverConfig = {}) {
    fs::remove_all(tree);
    TPatched patched{TChunkTree(tree, after, maps), {}};
    if (spoil) spoil(patched.published);
    WriteAll(install / "big.dat", before);
    TNginxTlsServer server(tree, true, false, false, serverConfig);
    EXPECT_TRUE(Update(server, nullptr, networkBytes));
    EXPECT_TRUE(ReadAll(install / "big.dat") == after);
    EXPECT_TRUE(Leftovers(install).empty());
    patched.served = Served(server);
    return patched;
  }
};

// Edits of the old copy: the new file is byte-identical, and only the index and the chunks the old
// copy lacks crossed the network.
TEST_F(ChunkPatchTest, AChangedFileFetchesOnlyTheChunksItLacks) {
  std::string rewritten = before;
  const std::string region = RandomText(64 << 10, 2);
  rewritten.replace(5 << 20, region.size(), region);
  std::string inserted = before;
  inserted.insert(6 << 20, RandomText(3000, 3));
  const std::string appended = before + RandomText(1 << 20, 4);
  struct Case {
    const char* name;
    const std::string& after;
    std::int64_t changed;
  };
  for (const Case& c :
       {Case{"64 KiB rewritten", rewritten, 64 << 10}, Case{"a few KiB inserted", inserted, 3000},
        Case{"1 MiB appended", appended, 1 << 20}}) {
    SCOPED_TRACE(c.name);
    const auto [published, served] = PatchTo(c.after);
    const auto missing = published.ChunksMissingFrom(before);
    EXPECT_EQ(ChunkRequests(served), missing);
    // An edit costs about itself: the chunks it touches, at most one largest chunk on either side.
    EXPECT_LE(published.BytesMissingFrom(before), c.changed + 2 * std::int64_t{ChunkRule{}.max});
    EXPECT_GE(published.chunks.size(), 30u);
    EXPECT_EQ(Requests(served, "/" + ChunkIndexStorePath(published.index.digest)), 1);
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 0);
    EXPECT_EQ(Requests(served, "/download.php"), 0);
  }
}

// With block maps, the chunks an edit begins or ends in come as byte ranges: what crosses is about
// the edit itself, whatever the chunk size. A map that does not fit its chunk costs that chunk
// whole, never the file.
TEST_F(ChunkPatchTest, EditsInsideChunksFetchOnlyTheirBlocks) {
  std::string after = before;
  after.replace((5 << 20) + 100, 64 << 10, RandomText(64 << 10, 2));
  after.insert(8 << 20, RandomText(3000, 3));
  after += RandomText(1 << 20, 4);
  const std::int64_t changed = (64 << 10) + 3000 + (1 << 20);
  const auto requestsOf = [](const std::vector<TServed>& served, std::string_view status) {
    return std::count_if(served.begin(), served.end(),
                         [&](const TServed& s) { return s.uri.ends_with(".zst") && s.status == status; });
  };
  {
    std::int64_t patched = 0;
    const auto [published, served] = PatchTo(after, {}, true, &patched);
    std::int64_t overhead = published.index.size;
    for (const TServed& s : served)
      if (s.uri.ends_with(".map") && s.status == "200") overhead += fs::file_size(tree / s.uri.substr(1));
    // Each edge costs at most a few blocks beyond the edit.
    EXPECT_LE(patched - overhead, changed + 6 * std::int64_t{BlockRule.max});
    EXPECT_GE(requestsOf(served, "206"), 3);
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 0);
  }
  {
    SCOPED_TRACE("a map whose offset is wrong");
    const auto [published, served] = PatchTo(
        after,
        [&](TChunkTree& t) {
          for (const CutChunk& chunk : t.chunks) {
            const fs::path map = tree / ChunkMapStorePath(chunk.digest);
            if (!fs::exists(map)) continue;
            std::string bytes = ReadAll(map);
            --bytes[8];  // the data offset's low byte: one byte early
            WriteAll(map, bytes);
          }
        },
        true);
    // Each range is refused by its digest and its chunk comes whole.
    EXPECT_GE(requestsOf(served, "206"), 3);
    std::multiset<std::string> whole;
    for (const TServed& s : served) {
      if (s.status == "200") whole.insert(s.uri);
    }
    for (const TServed& s : served) {
      if (s.status == "206") {
        EXPECT_TRUE(whole.contains(s.uri)) << s.uri;
      }
    }
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 0);
  }
  {
    SCOPED_TRACE("a host that answers a range with the whole file");
    const auto [published, served] = PatchTo(after, {}, true, nullptr, "    max_ranges 0;\n");
    EXPECT_EQ(requestsOf(served, "206"), 0);
    EXPECT_GE(requestsOf(served, "200"), std::ssize(published.ChunksMissingFrom(before)) - 2);
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 0);
  }
}

// No old copy: the file is built from every chunk, over HTTP/2 streams of one connection (the
// list's own request has another).
TEST_F(ChunkPatchTest, AFreshInstallComesByChunksOverHttp2) {
  TChunkTree published(tree, before);
  TNginxTlsServer server(tree, true, true);
  ASSERT_TRUE(Update(server));
  EXPECT_TRUE(ReadAll(install / "big.dat") == before);
  const auto served = Served(server);
  EXPECT_EQ(ChunkRequests(served).size(), published.chunks.size());
  EXPECT_EQ(Requests(served, "/big.dat.bz2"), 0);
  std::set<std::string> connections;
  for (const TServed& s : served) {
    EXPECT_EQ(s.protocol, "HTTP/2.0");
    if (s.uri.starts_with("/chunks/")) connections.insert(s.connection);
  }
  EXPECT_EQ(connections.size(), 1u);
}

// A file whose chunks would cost more than its whole payload (here zeros with a random byte in
// every 4 KiB, which bzip2 packs into some 11 KB and zstd chunk by chunk into some 17 KB; no chunk
// like another, so none comes once for several places) comes as its payload, old copy or none.
TEST_F(ChunkPatchTest, ChunksDearerThanThePayloadAreLeftForIt) {
  std::string sparse(FileSize, '\0');
  std::mt19937 random(8);
  for (std::size_t at = 0; at < sparse.size(); at += 4096)
    sparse[at + random() % 4096] = static_cast<char>(1 + random() % 255);
  for (const bool oldCopy : {false, true}) {
    SCOPED_TRACE(oldCopy ? "an old copy" : "a fresh install");
    fs::remove_all(install);
    fs::create_directories(install);
    if (oldCopy) WriteAll(install / "big.dat", before);
    fs::remove_all(tree);
    TChunkTree published(tree, sparse);
    TNginxTlsServer server(tree, false, false, false);  // no batches: the payload comes by a GET
    ASSERT_TRUE(Update(server));
    EXPECT_TRUE(ReadAll(install / "big.dat") == sparse);
    const auto served = Served(server);
    EXPECT_TRUE(ChunkRequests(served).empty());
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 1);
  }
}

// Whatever does not verify leaves the file to its .bz2 payload, and the file is right.
TEST_F(ChunkPatchTest, WhatDoesNotVerifyFallsBackToThePayload) {
  std::string after = before;
  after.replace(3 << 20, 4096, RandomText(4096, 5));
  struct Case {
    const char* name;
    std::function<void(TChunkTree&)> spoil;
    int chunkTries;  // requests for the spoilt chunk
  };
  const Case cases[] = {
      {"a chunk whose bytes are not its digest's",
       [&](TChunkTree& t) {
         const CutChunk& chunk = t.FirstMissingFrom(before);
         const std::string other = TZstdCompressor(3).Compress(Bytes(RandomText(chunk.length, 6)));
         // Of the stated compressed size, so that only its digest tells.
         std::string frame = ReadAll(tree / ChunkStorePath(chunk.digest));
         ASSERT_EQ(other.size(), frame.size());
         WriteAll(tree / ChunkStorePath(chunk.digest), other);
       },
       2},
      {"a chunk that does not decode",
       [&](TChunkTree& t) { WriteAll(tree / ChunkStorePath(t.FirstMissingFrom(before).digest), "junk"); }, 1},
      {"no chunk store", [&](TChunkTree&) { fs::remove_all(tree / "chunks"); }, 0},
      {"an index that is not the list's",
       [&](TChunkTree& t) {
         std::string index = ReadAll(tree / ChunkIndexStorePath(t.index.digest));
         index[40] ^= 1;
         WriteAll(tree / ChunkIndexStorePath(t.index.digest), index);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [published, served] = PatchTo(after, c.spoil);
    EXPECT_EQ(Requests(served, "/big.dat.bz2"), 1);
    if (c.chunkTries > 0) {
      EXPECT_EQ(ChunkRequests(served).count(*published.ChunksMissingFrom(before).begin()),
                static_cast<std::size_t>(c.chunkTries));
    }
  }
}

// A run stopped mid-file keeps what arrived; the next asks only for the chunks still missing.
TEST_F(ChunkPatchTest, AStoppedRunKeepsWhatArrivedForTheNext) {
  TChunkTree published(tree, before);
  TNginxTlsServer server(tree, true, false, false);
  struct TClosedRun : TTestRun {
    using TTestRun::TTestRun;
    bool StopRequested() const override { return patched >= 4 << 20; }
  };
  {
    TRunFixture fx;
    TClosedRun run(fx.Settings(server.BaseUrl()), &fx.window.taskbar, install);
    EXPECT_FALSE(Update(server, &run));
  }
  EXPECT_FALSE(fs::exists(install / "big.dat"));
  const fs::path partial =
      install / (".big.dat." + DigestToHex(published.index.digest).substr(0, 16) + ".kept-chunks.part");
  ASSERT_TRUE(fs::exists(partial));
  const std::string kept = ReadAll(partial);
  std::size_t keptChunks = 0;
  while (keptChunks < published.chunks.size() &&
         published.chunks[keptChunks].offset + published.chunks[keptChunks].length <= std::ssize(kept))
    ++keptChunks;
  ASSERT_GT(keptChunks, 0u);
  ASSERT_LT(keptChunks, published.chunks.size());
  EXPECT_TRUE(std::string_view(before).starts_with(kept));

  const std::size_t firstRun = Served(server).size();
  ASSERT_TRUE(Update(server));
  EXPECT_TRUE(ReadAll(install / "big.dat") == before);
  EXPECT_FALSE(fs::exists(partial));
  const std::vector<TServed> all = Served(server);
  const std::multiset<std::string> second =
      ChunkRequests({all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end()});
  std::multiset<std::string> missing;
  for (std::size_t i = keptChunks; i < published.chunks.size(); ++i)
    missing.insert("/" + ChunkStorePath(published.chunks[i].digest));
  EXPECT_EQ(second, missing);
}

}  // namespace
}  // namespace gatehouse::test
