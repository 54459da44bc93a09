// Requests that fail in passing: time limits, retries with their waits, and payloads that go on
// where an answer stopped, against a server whose every answer the test scripts.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/fetching/request.h"
#include "engine/payload/kept_payload.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "scripted_server.h"

namespace gatehouse::test {
namespace {

struct RetryTest : ::testing::Test {
  TRunFixture fx;
  TScriptedServer server;
  std::map<std::u16string, std::string> contents;
  std::map<std::string, std::string> payloads;  // by the name the server knows
  FileList list;

  // One large payload (a request of its own: a stream of three bzip2 blocks, then pbzip2's streams)
  // and three small ones in one batch.
  RetryTest() {
    AddLarge(u"big.dat", Content(1, 300'000));
    Add(u"a.map", Content(2, 30'000));
    Add(u"maps\\b.map", Content(3, 20'000));
    Add(u"c.txt", Content(4, 10'000));
  }
  void Add(const std::u16string& path, const std::string& content) {
    list.push_back(Entry(path, content));
    contents[path] = content;
    const std::string name = Utf16ToUtf8(path) + ".bz2";
    payloads[name] = Bz2(content);
    server.SetPayload(name, payloads[name]);
  }
  void AddLarge(const std::u16string& path, const std::string& head) {
    TLargePayload large = LargePayload(path, head, 1);
    list.push_back(large.entry);
    contents[path] = std::move(large.content);
    const std::string name = Utf16ToUtf8(path) + ".bz2";
    payloads[name] = std::move(large.payload);
    server.SetPayload(name, payloads[name]);
  }
  // The bytes of big.dat's first stream.
  static std::int64_t FirstStreamSize() {
    return static_cast<std::int64_t>(Bz2(Content(1, 300'000), 1).size());
  }
  // The stall limit is the player's default, a guard against a hang that a healthy answer never
  // meets however slow the machine; a test whose server stalls on purpose asks for a short one.
  std::unique_ptr<TTestRun> MakeRun(long stallTimeout = PlayerSettings{}.stall_timeout) {
    auto run = fx.MakeRun(server.BaseUrl());
    run->player.stall_timeout = stallTimeout;
    return run;
  }
  bool Transfer(TTestRun& run) {
    FileList copy = list;
    copy.push_back(Sentinel());
    return DownloadFiles(run, copy);
  }
  // A run in a folder of its own over connections, reporting to window.
  std::unique_ptr<TTestRun> MakeRunIn(TRunFixture& window, const TSandbox& folder, int connections) {
    auto run = window.MakeRun(server.BaseUrl());
    run->launcherFolder = folder.Path();
    run->player.connections = connections;
    return run;
  }
  void ExpectInstalled(const fs::path& folder) {
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(folder / platform::NativePath({}, path)), content) << Utf16ToUtf8(path);
    EXPECT_TRUE(Leftovers(folder).empty()) << ::testing::PrintToString(Leftovers(folder));
  }
  void ExpectInstalled() { ExpectInstalled(fx.sandbox.Path()); }
  // Every payload byte the server sent, over all requests: a payload sent whole once each when
  // nothing was asked for twice.
  std::int64_t PayloadBytesSent() const {
    std::int64_t sent = 0;
    for (const auto& request : server.Requests())
      if (request.status < 300 && request.target != "/files.xml") sent += request.sent;
    return sent;
  }
  std::int64_t AllPayloadBytes() const {
    std::int64_t all = 0;
    for (const auto& [name, bytes] : payloads) all += static_cast<std::int64_t>(bytes.size());
    return all;
  }
  // "GET /big.dat.bz2 bytes=N-" or "POST a.map.bz2;c.txt.bz2" per request.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) {
      std::string line = r.method + " ";
      if (r.names.empty()) line += r.target + (r.range.empty() ? "" : " " + r.range);
      for (std::size_t i = 0; i < r.names.size(); ++i) line += (i > 0 ? ";" : "") + r.names[i];
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(RetryTest, ACutAnswerGoesOnWhereItStoppedAndNoByteComesTwice) {
  const auto a = static_cast<std::int64_t>(payloads["a.map.bz2"].size());
  const auto b = static_cast<std::int64_t>(payloads["maps\\b.map.bz2"].size());
  const auto big = static_cast<std::int64_t>(payloads["big.dat.bz2"].size());
  const std::int64_t second = FirstStreamSize() + 400'000;
  const std::string batch = "POST a.map.bz2;maps\\b.map.bz2;c.txt.bz2";
  struct Case {
    const char* name;
    std::vector<TScriptedFault> faults;
    std::vector<std::string> requests;
    std::int64_t waited;
  };
  const Case cases[] = {
      {"single cut, twice",
       {{.cutAfter = 1000}, {.cutAfter = 5000}},
       {"GET /big.dat.bz2", "GET /big.dat.bz2 bytes=1000-", "GET /big.dat.bz2 bytes=6000-", batch},
       1 + 1},  // each try moved on, so each wait is the first of a fresh set
      {"single cut at its first byte", {{.cutAfter = 0}}, {"GET /big.dat.bz2", "GET /big.dat.bz2", batch}, 1},
      {"single cut inside its second stream",
       {{.cutAfter = second}},
       {"GET /big.dat.bz2", "GET /big.dat.bz2 bytes=" + std::to_string(second) + "-", batch},
       1},
      {"batch cut inside its second payload",
       {{}, {.cutAfter = a + 100}},
       {"GET /big.dat.bz2", batch, "GET /maps/b.map.bz2 bytes=100-", "POST c.txt.bz2"},
       1},
      {"batch cut at a payload boundary",
       {{}, {.cutAfter = a + b}},
       {"GET /big.dat.bz2", batch, "POST c.txt.bz2"},
       1},
      {"batch cut one byte after a payload boundary",
       {{}, {.cutAfter = a + 1}},
       {"GET /big.dat.bz2", batch, "GET /maps/b.map.bz2 bytes=1-", "POST c.txt.bz2"},
       1},
      {"a reset",
       {{.cutAfter = 3000, .reset = true}},
       {"GET /big.dat.bz2", "GET /big.dat.bz2 bytes=3000-", batch},
       1},
      {"a Content-Length short of the payload",
       {{.lengthError = -1000}},
       {"GET /big.dat.bz2", "GET /big.dat.bz2 bytes=" + std::to_string(big - 1000) + "-", batch},
       1},
      // The payloads all arrived whole: the broken promise costs nothing.
      {"a Content-Length past the payload", {{.lengthError = 1000}}, {"GET /big.dat.bz2", batch}, 0},
      {"a Content-Length past the batch's payloads",
       {{}, {.lengthError = 1000}},
       {"GET /big.dat.bz2", batch},
       0},
      {"a Retry-After beyond a minute waits a minute",
       {{}, {.status = 429, .retryAfter = 3600}},
       {"GET /big.dat.bz2", batch, batch},
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSandbox sandbox;
    auto run = MakeRun();
    run->launcherFolder = sandbox.Path();
    const std::size_t before = server.Requests().size();
    const std::int64_t sentBefore = PayloadBytesSent();
    server.Script(c.faults);
    ASSERT_TRUE(Transfer(*run));
    EXPECT_TRUE(fx.Boxes().empty());
    EXPECT_EQ(fx.window.lblStatus.Caption(), u"You may start the game");
    EXPECT_EQ(run->waited, c.waited);
    auto log = Log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(log, c.requests);
    EXPECT_EQ(PayloadBytesSent() - sentBefore, AllPayloadBytes());
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(sandbox.Path() / platform::NativePath({}, path)), content) << Utf16ToUtf8(path);
    EXPECT_TRUE(Leftovers(sandbox.Path()).empty());
    EXPECT_EQ(fx.window.total_progress.Position(), AllPayloadBytes());  // nothing counted twice
  }
}

// A server that stalls, or sends a byte now and then (as much a stall), is given up at the stall
// limit and asked again, for the rest where bytes came. Only the small payloads travel here: a large
// one is decoded as it arrives, and on a busy machine that alone may hold its bytes back for longer
// than the short limit these cases need.
TEST_F(RetryTest, AStallOrADripEndsAtTheStallLimitAndTheRestComesByARange) {
  list.erase(list.begin());
  contents.erase(u"big.dat");
  payloads.erase("big.dat.bz2");
  const std::string batch = "POST a.map.bz2;maps\\b.map.bz2;c.txt.bz2";
  struct Case {
    const char* name;
    std::vector<TScriptedFault> faults;
    std::vector<std::string> requests;  // "@" standing for the bytes the first answer sent
    std::int64_t waited;
  };
  const Case cases[] = {
      {"a drip", {{.drip = true}}, {batch, "GET /a.map.bz2 bytes=@-", "POST maps\\b.map.bz2;c.txt.bz2"}, 1},
      {"503 with Retry-After, then a stall",
       {{.status = 503, .retryAfter = 7}, {.stall = true}},
       {batch, batch, batch},
       7 + 2},  // the stall brought nothing: the second wait of the same set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSandbox sandbox;
    auto run = MakeRun(1);
    run->launcherFolder = sandbox.Path();
    const std::size_t before = server.Requests().size();
    const std::int64_t sentBefore = PayloadBytesSent();
    server.Script(c.faults);
    ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(fx.Boxes());
    EXPECT_TRUE(fx.Boxes().empty());
    auto log = Log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected = c.requests;
    for (std::string& line : expected)
      if (const std::size_t at = line.find('@'); at != std::string::npos)
        line.replace(at, 1, std::to_string(server.Requests()[before].sent));
    EXPECT_EQ(log, expected);
    EXPECT_EQ(PayloadBytesSent() - sentBefore, AllPayloadBytes());
    EXPECT_EQ(run->waited, c.waited);
    ExpectInstalled(sandbox.Path());
  }
}

TEST_F(RetryTest, WithoutRangesABegunPayloadStartsOverInTheSameRun) {
  server.SetRanges(false);
  const auto a = static_cast<std::int64_t>(payloads["a.map.bz2"].size());
  server.Script({{.cutAfter = 5000}, {}, {}, {.cutAfter = a + 100}});
  auto run = MakeRun();
  ASSERT_TRUE(Transfer(*run));
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET /big.dat.bz2", "GET /big.dat.bz2 bytes=5000-",
                                             "GET /big.dat.bz2", "POST a.map.bz2;maps\\b.map.bz2;c.txt.bz2",
                                             "GET /maps/b.map.bz2 bytes=100-", "GET /maps/b.map.bz2",
                                             "POST c.txt.bz2"}));
  EXPECT_TRUE(fx.Boxes().empty());
  ExpectInstalled();
}

// Without ranges a cut payload starts over; a link that keeps dropping it no further than before
// makes no progress, and the run ends after the retries it promises rather than never.
TEST_F(RetryTest, WithoutRangesALinkThatKeepsDroppingEndsAfterTheRetries) {
  const auto a = static_cast<std::int64_t>(payloads["a.map.bz2"].size());
  struct Case {
    const char* name;
    std::vector<TScriptedFault> before;  // what comes ahead of the payload that keeps being cut
    std::string cut;                     // that payload's entry
    std::int64_t waited;
  };
  const Case cases[] = {
      {"a large payload", {}, "big.dat", 1 + 2 + 4 + 8},
      {"a batch cut inside its second payload",
       {{}, {.cutAfter = a + 100}},
       "maps\\b.map",
       1 + 1 + 2 + 4 + 8},
  };
  server.SetRanges(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRunFixture window;
    auto run = window.MakeRun(server.BaseUrl());
    TSandbox folder;
    run->launcherFolder = folder.Path();
    std::vector<TScriptedFault> script = c.before;
    script.resize(script.size() + 40, {.cutAfter = 100});
    server.Script(script);
    EXPECT_FALSE(Transfer(*run));
    ASSERT_FALSE(window.Boxes().empty());
    EXPECT_EQ(window.Boxes().back(), "Unable to download...: " + c.cut);
    EXPECT_EQ(run->waited, c.waited);
  }
  server.Script({});
  server.SetRanges(true);
}

TEST_F(RetryTest, TheLastOfFiveFailuresIsReportedWithItsReason) {
  TScriptedFault unavailable{.status = 503};
  server.Script({{}, unavailable, unavailable, unavailable, unavailable, unavailable});
  auto run = MakeRun();
  EXPECT_FALSE(Transfer(*run));
  EXPECT_EQ(fx.Boxes(), (std::vector<std::string>{"Error: The server answered " + server.BaseUrl() +
                                                      "download.php with HTTP status 503.",
                                                  "Unable to download...: a.map"}));
  EXPECT_EQ(run->waited, 1 + 2 + 4 + 8);
  EXPECT_EQ(server.Requests().size(), 6u);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Could not update files");
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  // A client error is not asked again.
  TRunFixture other;
  server.Script({{.status = 403}});
  auto second = other.MakeRun(server.BaseUrl());
  second->launcherFolder = fx.sandbox.Path();
  EXPECT_FALSE(Transfer(*second));
  EXPECT_EQ(other.Boxes().front(),
            "Error: The server answered " + server.BaseUrl() + "big.dat.bz2 with HTTP status 403.");
  EXPECT_EQ(second->waited, 0);
}

TEST_F(RetryTest, AStalledAnswerEndsAfterTheStallLimitWithAMessageNamingIt) {
  server.Script(std::vector<TScriptedFault>(5, {.stall = true}));
  auto run = MakeRun(1);
  EXPECT_FALSE(Transfer(*run));
  EXPECT_EQ(fx.Boxes(), (std::vector<std::string>{"Error: No data from " + server.BaseUrl() +
                                                      "big.dat.bz2 for 1 s (stall_timeout).",
                                                  "Unable to download...: big.dat"}));
  RequestResult neverConnected;
  neverConnected.code = CURLE_OPERATION_TIMEDOUT;
  neverConnected.url = "http://192.0.2.1/files.xml";
  EXPECT_EQ(Utf16ToUtf8(FailureText(*run, neverConnected)),
            "No connection to http://192.0.2.1/files.xml within 20 s (connect_timeout).");
}

TEST_F(RetryTest, WhileARetryWaitsTheStatusLineSaysSo) {
  server.Script({{.status = 503, .retryAfter = 2}});
  auto run = MakeRun();
  std::vector<std::u16string> shown;
  struct TWatchingRun : TTestRun {
    using TTestRun::TTestRun;
    bool Pause(std::chrono::milliseconds delay) const override {
      ui->Synchronize([this] { shown->push_back(status_label->Caption()); });
      return TTestRun::Pause(delay);
    }
    std::vector<std::u16string>* shown = nullptr;
  };
  TWatchingRun watching(fx.Settings(server.BaseUrl()), &fx.window.taskbar, fx.sandbox.Path());
  watching.shown = &shown;
  ASSERT_TRUE(Transfer(watching));
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Connection lost, trying again in 2 s",
                                                u"Connection lost, trying again in 1 s"}));
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"You may start the game");
}

TEST_F(RetryTest, AStopEndsAStalledTransferAtOnceWithoutATrace) {
  server.Script({{}, {.stall = true}});
  auto run = MakeRun(600);
  std::thread stopper([&] {
    // The batch is in its stall.
    waitFor([&] { return fs::exists(fx.sandbox.Path() / "big.dat") && server.Waiting() == 1; });
    run->stop = true;
  });
  EXPECT_FALSE(Transfer(*run));
  stopper.join();
  EXPECT_TRUE(fx.Boxes().empty());
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Could not update files");
  EXPECT_EQ(ReadAll(fx.sandbox.Path() / "big.dat"), contents[u"big.dat"]);
  EXPECT_FALSE(fs::exists(fx.sandbox.Path() / "a.map"));
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

TEST_F(RetryTest, TheManifestIsAskedForAgainAndAnErrorAnswerIsNeverReadAsOne) {
  server.SetManifest("<update/>");
  server.Script({{.status = 503}, {.cutAfter = 3}});
  auto run = MakeRun();
  ASSERT_TRUE(FetchManifest(*run));
  EXPECT_EQ(run->manifestText, "<update/>");
  EXPECT_EQ(run->waited, 1 + 2);

  server.Script(std::vector<TScriptedFault>(5, {.status = 503}));
  EXPECT_FALSE(FetchManifest(*run));
  EXPECT_EQ(Utf16ToUtf8(run->failureText),
            "The server answered " + server.BaseUrl() + "files.xml with HTTP status 503.");
  EXPECT_TRUE(run->manifestText.empty());

  const std::int64_t waitedBefore = run->waited;
  server.Script({{.status = 404}});
  EXPECT_FALSE(FetchManifest(*run));
  EXPECT_EQ(run->waited, waitedBefore);  // not asked again
}

// A host without download.php: the batch's payloads come by a GET each, over a few reused
// HTTP/1.1 connections here, and a cut one goes on with a range.
TEST_F(RetryTest, WithoutTheBatchEndpointEveryPayloadComesByAGetOfItsOwn) {
  for (const int status : {404, 405, 501}) {
    SCOPED_TRACE(status);
    TRunFixture window;
    auto run = window.MakeRun(server.BaseUrl());
    TSandbox folder;
    run->launcherFolder = folder.Path();
    server.SetBatchStatus(status);
    server.Script({{}, {}, {.cutAfter = 100}});  // the first of the single requests is cut
    const std::size_t before = server.Requests().size();
    const std::int64_t sentBefore = PayloadBytesSent();
    ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(window.Boxes())
                                << ::testing::PrintToString(Log());
    EXPECT_TRUE(window.Boxes().empty());
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(folder.Path() / platform::NativePath({}, path)), content) << Utf16ToUtf8(path);
    EXPECT_TRUE(Leftovers(folder.Path()).empty());
    auto log = Log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    // In the order the requests reached the server, which answers several at once.
    std::sort(log.begin(), log.end());
    ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
    int ranged = 0;
    for (const std::string& line : log) {
      if (line.ends_with(" bytes=100-")) {
        ++ranged;
        continue;
      }
      EXPECT_TRUE(line == "GET /a.map.bz2" || line == "GET /big.dat.bz2" || line == "GET /c.txt.bz2" ||
                  line == "GET /maps/b.map.bz2" || line == "POST a.map.bz2;maps\\b.map.bz2;c.txt.bz2")
          << line;
    }
    EXPECT_EQ(ranged, 1);
    EXPECT_EQ(PayloadBytesSent() - sentBefore, AllPayloadBytes());
    EXPECT_EQ(run->waited, 1);
  }
  server.SetBatchStatus(0);
}

// A large payload cut in one run goes on in the next from the bytes kept beside its target, asking
// only for the rest, unless the file, the list or the server has changed meanwhile.
struct KeptCase {
  const char* name;
  void (*between)(RetryTest&);        // what changes before the second run
  std::vector<std::string> requests;  // the second run's, "@" standing for the kept bytes' count
  int cutIn = 0;  // 0: in the first block; 1: in the third block; 2: in the middle of the second stream
};

struct KeptPayloadTest : RetryTest, ::testing::WithParamInterface<KeptCase> {
  std::int64_t KeptBytes() {
    const int cutIn = GetParam().cutIn;
    return cutIn == 0 ? 5000 : cutIn == 1 ? FirstStreamSize() * 4 / 5 : FirstStreamSize() + 400'000;
  }
  // Block boundaries passed before the cut: each block marker but a stream's first ends a block,
  // and so does each end marker.
  long Marks() {
    const std::string kept = payloads["big.dat.bz2"].substr(0, static_cast<std::size_t>(KeptBytes()));
    return static_cast<long>(Occurrences(kept, BzBlockMagic).size()) - 1;
  }
};

fs::path KeptFile(RetryTest& t, platform::TKeptFile which = platform::TKeptFile::Payload) {
  return KeptPath(t.fx.sandbox.Path() / "big.dat", which);
}

// Overwrites bytes of a file, counted from its end when at is negative.
void Damage(const fs::path& file, std::streamoff at) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(at, at < 0 ? std::ios::end : std::ios::beg);
  out << std::string(100, '\0');
}

const KeptCase KeptCases[] = {
    {"the rest, if the file is the same", [](RetryTest&) {}, {"GET /big.dat.bz2 bytes=@- \"v1\"", "POST"}},
    {"the file changed on the server",
     [](RetryTest& t) { t.server.SetETag("\"v2\""); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "GET /big.dat.bz2", "POST"}},
    {"the server offers no ranges any more",
     [](RetryTest& t) { t.server.SetRanges(false); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "GET /big.dat.bz2", "POST"}},
    {"another digest in the list",
     [](RetryTest& t) {
       TLargePayload other = LargePayload(u"big.dat", Content(9, 300'000));
       t.list[0] = other.entry;
       t.contents[u"big.dat"] = other.content;
       t.payloads["big.dat.bz2"] = other.payload;
       t.server.SetPayload("big.dat.bz2", t.payloads["big.dat.bz2"]);
     },
     {"GET /big.dat.bz2", "POST"}},
    {"every byte was kept",
     [](RetryTest& t) {
       std::ofstream(KeptFile(t), std::ios::binary | std::ios::app) << t.payloads["big.dat.bz2"].substr(5000);
     },
     {"POST"}},
    {"the kept bytes are damaged",
     [](RetryTest& t) { Damage(KeptFile(t), -100); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "GET /big.dat.bz2", "POST"}},
    // Past a block boundary the decoded bytes are kept as well: the compressed bytes before the
    // last mark are not read again (damaging them changes nothing), the decoded ones are digested.
    {"decoding goes on from the last block boundary",
     [](RetryTest& t) { Damage(KeptFile(t), 300); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "POST"},
     1},
    {"the kept decoded bytes are damaged",
     [](RetryTest& t) { Damage(KeptFile(t, platform::TKeptFile::Output), 1000); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "GET /big.dat.bz2", "POST"},
     1},
    // Cut in the middle of the payload's second stream: decoding goes on from the first one's end.
    {"cut inside the second stream",
     [](RetryTest& t) { Damage(KeptFile(t), 300); },
     {"GET /big.dat.bz2 bytes=@- \"v1\"", "POST"},
     2},
};

TEST_P(KeptPayloadTest, ThePayloadGoesOnInTheNextRunOrStartsOverCleanly) {
  // The first run is cut after KeptBytes() and then refused: it fails, keeping what arrived.
  server.Script({{.cutAfter = KeptBytes()}, {.status = 403}});
  {
    auto run = MakeRun();
    ASSERT_FALSE(Transfer(*run));
  }
  EXPECT_FALSE(fs::exists(fx.sandbox.Path() / "big.dat"));
  auto leftovers = Leftovers(fx.sandbox.Path());
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{KeptFile(*this, platform::TKeptFile::Marks).string(),
                                                 KeptFile(*this, platform::TKeptFile::Output).string(),
                                                 KeptFile(*this).string()}));
  EXPECT_EQ(ReadAll(KeptFile(*this)).substr(ReadAll(KeptFile(*this)).size() - KeptBytes()),
            payloads["big.dat.bz2"].substr(0, KeptBytes()));
  // The blocks that arrived whole were decoded and marked before the run ended.
  const std::string marks = ReadAll(KeptFile(*this, platform::TKeptFile::Marks));
  EXPECT_EQ(std::count(marks.begin(), marks.end(), '\n'), Marks()) << marks;

  GetParam().between(*this);
  const std::size_t before = server.Requests().size();
  TRunFixture second;
  auto run = second.MakeRun(server.BaseUrl());
  run->launcherFolder = fx.sandbox.Path();
  ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(second.Boxes());
  EXPECT_TRUE(second.Boxes().empty()) << ::testing::PrintToString(second.Boxes());
  std::vector<std::string> log;
  std::int64_t bigSent = 0;
  const auto requests = server.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const TServedRequest& r = requests[i];
    if (r.method == "POST") {
      log.push_back("POST");
      continue;
    }
    log.push_back("GET " + r.target + (r.range.empty() ? "" : " " + r.range + " " + r.ifRange));
    if (r.status < 300) bigSent += r.sent;
  }
  std::vector<std::string> expected = GetParam().requests;
  for (std::string& line : expected)
    if (const std::size_t at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, std::to_string(KeptBytes()));
  EXPECT_EQ(log, expected);
  if (expected.size() == 2 && expected.front().find("bytes=") != std::string::npos) {
    EXPECT_EQ(bigSent, static_cast<std::int64_t>(payloads["big.dat.bz2"].size()) - KeptBytes());
  }
  ExpectInstalled();
  // What the run reported adds up to the payloads once each, the replayed bytes among them.
  EXPECT_EQ(second.window.total_progress.Position(), AllPayloadBytes());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptPayloadTest, ::testing::ValuesIn(KeptCases),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Bytes that do not compress, different per seed: their payload is larger than they are.
std::string RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// While it lives, this process cannot make a file larger than a bound (a write past it fails as it
// would on a full disk) and is not killed for trying.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) : FHandler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    rlimit limit = FSaved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FSaved{};
  void (*FHandler)(int);
};

// A kept file that cannot grow (a full disk) stops the keeping, and the payload is installed all
// the same: the file it decodes into is not the keeping's to remove. Over one connection, and
// over two, where the other payload's kept file stops growing while it arrives ahead.
TEST_F(RetryTest, AKeptFileThatCannotGrowStopsKeepingAndThePayloadIsInstalled) {
  // Bytes that do not compress: each kept file, head and all, outgrows the file it decodes to.
  constexpr std::size_t Size = 300'000;
  list.erase(list.begin());
  for (const auto& [path, seed] : {std::pair{u"big.dat", 1u}, std::pair{u"big2.dat", 2u}}) {
    AddLarge(path, RandomBytes(seed, Size));
    std::rotate(list.begin(), list.end() - 1, list.end());
  }
  const std::size_t largest = std::max(contents[u"big.dat"].size(), contents[u"big2.dat"].size());
  for (const int connections : {1, 2}) {
    SCOPED_TRACE(connections);
    TRunFixture window;
    TSandbox folder;
    auto run = MakeRunIn(window, folder, connections);
    {
      const TFileSizeLimit limit(largest + 100);
      ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(window.Boxes());
    }
    EXPECT_TRUE(window.Boxes().empty()) << ::testing::PrintToString(window.Boxes());
    ExpectInstalled(folder.Path());
  }
}

// When the disk is really full, the player learns so and where, before the usual failure.
TEST_F(RetryTest, AFullDiskIsSaidSoWithItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small filesystem of its own needs root to mount";
  TSandbox sandbox;
  const fs::path game = sandbox / "game";
  fs::create_directories(game);
  if (::mount("tmpfs", game.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs to mount";
  struct TUnmount {
    fs::path path;
    ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{game};
  auto run = MakeRun();
  run->launcherFolder = game;
  ASSERT_FALSE(Transfer(*run));
  EXPECT_EQ(fx.Boxes(),
            (std::vector<std::string>{"Error: The disk is full: there is no room for \"big.dat\" in \"" +
                                          game.string() + "\". Free some space there and try again.",
                                      "Unable to download...: big.dat"}));
}

// A payload taken up from its kept bytes and then started over (the server offers no ranges any
// more) after another one has arrived: the speed, which counts bytes off the network, never goes
// below zero.
TEST_F(RetryTest, APayloadStartedOverNeverShowsANegativeSpeed) {
  const auto kept = static_cast<std::int64_t>(payloads["big.dat.bz2"].size()) * 4 / 5;
  server.Script({{.cutAfter = kept}, {.status = 403}});
  {
    auto run = MakeRun();
    ASSERT_FALSE(Transfer(*run));
  }
  AddLarge(u"first.dat", Content(7, 300'000));
  std::rotate(list.begin(), list.end() - 1, list.end());
  server.SetRanges(false);
  TRunFixture second;
  auto run = second.MakeRun(server.BaseUrl());
  run->launcherFolder = fx.sandbox.Path();
  run->player.connections = 1;
  run->tickFrequency = 1;  // every report measures the speed
  const std::size_t before = server.Requests().size();
  ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(second.Boxes());
  auto log = Log();
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "GET /big.dat.bz2 bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(log[2], "GET /big.dat.bz2");
  for (const std::string& event : second.window.log.Events())
    EXPECT_FALSE(event.starts_with("speedStatus.caption=-")) << event;
  ExpectInstalled();
}

// A run sweeps the whole tree below its folder for what runs cut short left: kept payloads of
// entries no longer to fetch (in folders the list has left too) or without their compressed bytes,
// and temporaries of processes that have ended. A player's files, the temporaries of a running
// process, folders and links stay, and no link is followed.
TEST(Leftovers, OnlyOursThatNoRunWantsGo) {
  TSandbox sandbox;
  TSandbox outside;
  const fs::path root = sandbox.Path();
  const fs::path target = root / "data" / "big.dat";
  const std::string dead = ".file.txt.4194305.0.1.part";  // above Linux's largest process id
  const std::string own = ".file.txt." + std::to_string(::getpid()) + ".0.1.part";
  const std::vector<fs::path> gone = {
      KeptPath(root / "data" / "old.dat"),
      KeptPath(root / "data" / "old.dat", platform::TKeptFile::Output),
      KeptPath(root / "data" / "old.dat", platform::TKeptFile::Marks),
      KeptPath(root / "dropped" / "folder" / "x.pak"),  // a folder without entries
      KeptPath(root / "dropped" / "folder" / "x.pak", platform::TKeptFile::Output),
      KeptPath(root / "orphan.pak", platform::TKeptFile::Output),  // its compressed bytes are gone
      root / dead,
      root / "dropped" / dead,
  };
  const std::vector<fs::path> stay = {
      KeptPath(target),
      KeptPath(target, platform::TKeptFile::Output),
      KeptPath(target, platform::TKeptFile::Marks),
      root / own,
      root / "kept.part",
      root / ".notes.kept",
      root / "save.dat",
      outside / dead,
  };
  for (const fs::path& file : gone) WriteAll(file, "x");
  for (const fs::path& file : stay) WriteAll(file, "x");
  fs::create_directories(root / ".folder.4194305.1.2.part");
  fs::create_symlink(root / "save.dat", KeptPath(root / "link.dat"));
  fs::create_directory_symlink(outside.Path(), root / "elsewhere");

  RemoveLeftovers(root, {KeptPath(target), KeptPath(target, platform::TKeptFile::Output),
                         KeptPath(target, platform::TKeptFile::Marks),
                         KeptPath(root / "orphan.pak", platform::TKeptFile::Output)});
  for (const fs::path& file : gone) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : stay) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_directory(root / ".folder.4194305.1.2.part"));
  EXPECT_TRUE(fs::is_symlink(KeptPath(root / "link.dat")));
  RemoveLeftovers(root / "missing", {});  // a folder that is not there is no error
}

// Targets alike up to where their kept files' names must cut them keep their bytes apart.
TEST(Leftovers, LongNamesKeepTheirBytesApart) {
  TSandbox sandbox;
  const std::string stem(244, 'n');
  File entry;
  entry.size = 1000;
  for (const char last : {'a', 'b'}) {
    TKeptPayload kept;
    ASSERT_TRUE(kept.Begin(sandbox / (stem + last), entry, 0, "\"v1\""));
    ASSERT_TRUE(kept.Append(&last, 1));
    kept.Close();
  }
  for (const char last : {'a', 'b'}) {
    TKeptPayload kept;
    ASSERT_TRUE(kept.Find(sandbox / (stem + last), entry, 0));
    std::string bytes;
    ASSERT_TRUE(kept.Replay([&](const char* data, std::size_t size) {
      bytes.append(data, size);
      return true;
    }));
    EXPECT_EQ(bytes, std::string(1, last));
  }
}

// The large payloads of a list travel side by side over the connections the player allows, each
// into its kept file ahead of its turn; the writer takes each over in list order, with a range for
// the rest. Whatever the count, every file arrives whole, the progress adds up, and nothing is left.
// The server holds each large answer after its first bytes until as many as the connections allowed
// are held at once: none can end before the others have begun, however slow the machine.
TEST_F(RetryTest, LargePayloadsTravelSideBySideOverTheConnectionsAllowed) {
  AddLarge(u"big2.dat", Content(5, 300'000));
  AddLarge(u"big3.dat", Content(6, 300'000));
  std::stable_partition(list.begin(), list.end(), [](const File& f) { return f.size > SingleFetchLimit; });
  for (const int connections : {1, 2, 3}) {
    SCOPED_TRACE(connections);
    TRunFixture window;
    TSandbox folder;
    auto run = MakeRunIn(window, folder, connections);
    for (const char* target : {"/big.dat.bz2", "/big2.dat.bz2", "/big3.dat.bz2"})
      server.HoldBody(target, 100'000);
    int atOnce = 0;
    std::thread releaser([&] {
      // A run that opened fewer connections never gets there, and fails at the wait's guard.
      waitFor([&] { return server.Waiting() >= connections; });
      atOnce = server.Waiting();
      server.Release();
    });
    const std::size_t before = server.Requests().size();
    const bool done = Transfer(*run);
    releaser.join();
    ASSERT_TRUE(done) << ::testing::PrintToString(window.Boxes());
    EXPECT_TRUE(window.Boxes().empty());
    EXPECT_EQ(atOnce, connections);  // and no more: the held ones hold every connection allowed
    auto requests = server.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    ExpectInstalled(folder.Path());
    EXPECT_EQ(window.window.total_progress.Position(), AllPayloadBytes());
    // A payload taken over goes on only if it is still the file its first bytes came from.
    for (const TServedRequest& request : requests) {
      if (!request.range.empty()) {
        EXPECT_EQ(request.ifRange, "\"v1\"") << request.target;
      }
    }
  }
}

// The player's limit_rate holds for the run as a whole, whatever carries the bytes: many small
// files in batches or a GET each, large files over one connection or side by side over several.
// Only an upper bound is checked, with room to spare: a slow machine never fails it.
TEST_F(RetryTest, TheBandwidthLimitHoldsForTheRunAsAWhole) {
  struct Case {
    const char* name;
    int large;  // payloads over the single-fetch limit, first in the list
    int small;  // small ones after them
    int connections;
    bool batches;  // download.php answers; otherwise a GET each
  };
  const Case cases[] = {
      {"small files in batches", 0, 60, 2, true},
      {"small files a GET each over several connections", 0, 60, 4, false},
      {"large files over one connection", 3, 0, 1, true},
      {"large files side by side, then small ones", 3, 20, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.clear();
    contents.clear();
    payloads.clear();
    for (int i = 0; i < c.large; ++i)
      AddLarge(u"big" + U16(std::to_string(i)) + u".dat", Content(20 + i, 200'000));
    for (int i = 0; i < c.small; ++i)
      Add(u"small\\s" + U16(std::to_string(i)) + u".txt", Content(100 + i, 6'000));
    server.SetBatchStatus(c.batches ? 0 : 404);
    const std::int64_t bytes = AllPayloadBytes();
    const std::int64_t limit = bytes / 3;  // three seconds at the limit
    TRunFixture window;
    auto run = window.MakeRun(server.BaseUrl());
    TSandbox folder;
    run->launcherFolder = folder.Path();
    run->player.limit_rate = limit;
    run->player.connections = c.connections;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(window.Boxes());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LE(static_cast<double>(bytes) / elapsed.count(), 1.1 * static_cast<double>(limit))
        << bytes << " bytes in " << elapsed.count() << " s";
    EXPECT_TRUE(window.Boxes().empty());
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(folder.Path() / platform::NativePath({}, path)), content) << Utf16ToUtf8(path);
  }
  server.SetBatchStatus(0);
}

// Whether a kept file holds the first bytes of a payload at its end (after its head).
bool KeepsHead(const fs::path& kept, std::string_view head) {
  return ReadAll(kept).ends_with(head);
}

// A run stopped while payloads travel side by side leaves each one's bytes for the next run, which
// asks only for the rest of each. The server holds both answers after their first bytes: the stop
// comes while both travel.
TEST_F(RetryTest, AStopKeepsWhatEachConnectionReceived) {
  AddLarge(u"big2.dat", Content(5, 300'000));
  std::stable_partition(list.begin(), list.end(), [](const File& f) { return f.size > SingleFetchLimit; });
  constexpr std::int64_t Held = 500'000;
  server.HoldBody("/big.dat.bz2", Held);
  server.HoldBody("/big2.dat.bz2", Held);
  {
    auto run = MakeRun();
    std::thread stopper([&] {
      // Both connections have brought their bytes, and they are kept.
      waitFor([&] {
        return KeepsHead(KeptPath(fx.sandbox.Path() / "big.dat"), payloads["big.dat.bz2"].substr(0, Held)) &&
               KeepsHead(KeptPath(fx.sandbox.Path() / "big2.dat"), payloads["big2.dat.bz2"].substr(0, Held));
      });
      run->stop = true;
    });
    EXPECT_FALSE(Transfer(*run));
    stopper.join();
  }
  server.Release();
  std::map<std::string, std::int64_t> sentBefore;
  for (const auto& request : server.Requests()) sentBefore[request.target] += request.sent;
  ASSERT_GT(sentBefore["/big.dat.bz2"], 0);
  ASSERT_GT(sentBefore["/big2.dat.bz2"], 0);

  const std::size_t before = server.Requests().size();
  TRunFixture second;
  auto run = second.MakeRun(server.BaseUrl());
  run->launcherFolder = fx.sandbox.Path();
  ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(second.Boxes());
  EXPECT_TRUE(second.Boxes().empty());
  ExpectInstalled();
  const auto requests = server.Requests();
  std::set<std::string> resumed;
  for (std::size_t i = before; i < requests.size(); ++i)
    if (requests[i].method == "GET") {
      EXPECT_FALSE(requests[i].range.empty()) << requests[i].target;
      resumed.insert(requests[i].target);
    }
  EXPECT_EQ(resumed, (std::set<std::string>{"/big.dat.bz2", "/big2.dat.bz2"}));
}

// A payload fetched ahead is decoded as it arrives, beside the one the writer decodes: a run stopped
// while both travel leaves its output and marks as well as its bytes, and the next run goes on from
// them and installs every file.
TEST_F(RetryTest, APayloadFetchedAheadIsDecodedAsItArrives) {
  AddLarge(u"big2.dat", Content(5, 300'000));
  std::stable_partition(list.begin(), list.end(), [](const File& f) { return f.size > SingleFetchLimit; });
  // The writer waits inside big.dat until the stop; big2.dat's output can only come from its own
  // connection, which is held halfway, past several block boundaries.
  server.HoldBody("/big.dat.bz2", 100'000);
  server.HoldBody("/big2.dat.bz2", static_cast<std::int64_t>(payloads["big2.dat.bz2"].size()) / 2);
  const fs::path big2 = fx.sandbox.Path() / "big2.dat";
  const auto bytes = [](const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? std::uintmax_t{0} : size;
  };
  bool decodedAhead = false;
  {
    auto run = MakeRun();
    std::thread stopper([&] {
      decodedAhead = waitFor([&] {
        return bytes(KeptPath(big2, platform::TKeptFile::Output)) > 0 &&
               bytes(KeptPath(big2, platform::TKeptFile::Marks)) > 0;
      });
      run->stop = true;
    });
    EXPECT_FALSE(Transfer(*run));
    stopper.join();
  }
  server.Release();
  EXPECT_TRUE(decodedAhead);
  EXPECT_GT(bytes(KeptPath(big2, platform::TKeptFile::Marks)), 0u);
  TRunFixture second;
  auto run = second.MakeRun(server.BaseUrl());
  run->launcherFolder = fx.sandbox.Path();
  ASSERT_TRUE(Transfer(*run)) << ::testing::PrintToString(second.Boxes());
  EXPECT_TRUE(second.Boxes().empty());
  ExpectInstalled();
}
}  // namespace
}  // namespace gatehouse::test
