#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "engine/base/manifest.h"
#include "engine/installing/checker.h"
#include "engine/run/downloader_thread.h"
#include "engine/run/transfer.h"
#include "engine/trust/ed25519.h"
#include "engine_fixture.h"
#include "redirect_server.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// A folder is brought in line with a tree that publish made, over real web servers.
struct ServersTest : ::testing::Test {
  TSandbox work;
  fs::path game = work / "game";
  fs::path tree = work / "tree";
  fs::path install = work / "install";

  void SetUp() override {
    WriteAll(game / "client.exe", Content(1, 300'000));
    WriteAll(game / "data" / "maps" / "town.map", Content(2, 70'000));
    WriteAll(game / "data" / "caf\u00e9 menu.txt", "non-ASCII and a space");
    WriteAll(game / "data" / "empty.bin", "");
    WriteAll(game / "config.ini", "volume=3");
    ASSERT_EQ(
        RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--once", "config.ini"},
                   work / "publish.log"),
        0)
        << ReadAll(work / "publish.log");
    fs::create_directories(install);
  }

  // Fetches the manifest, checks the folder fully and fetches what differs, as a run does.
  bool Update(const std::string& baseUrl, const std::function<void(TRunState&)>& configure = {}) {
    TRunFixture fx;
    auto run = fx.MakeRun(baseUrl);
    run->launcherFolder = install;
    if (configure) configure(*run);
    if (!FetchManifest(*run)) return false;
    FileList list = ReadManifest(run->manifestText, fx.window.dialogs).files;
    CheckFiles(*run, list, true);
    const bool done = DownloadFiles(*run, list);
    EXPECT_EQ(fx.window.ui.Violations(), 0);
    return done;
  }

  // Adds count files of growing sizes below game/folder and publishes the tree again.
  void AddFiles(const std::string& folder, int count, int seed, int size, int step) {
    for (int i = 0; i < count; ++i)
      WriteAll(game / folder / ("f" + std::to_string(i) + ".dat"), Content(seed + i, size + step * i));
    ASSERT_EQ(
        RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--once", "config.ini"},
                   work / "publish.log"),
        0);
  }

  // The payload requests in nginx's access log, each checked to have come over protocol and been
  // answered whole; and the batch requests, each checked to have found no download.php.
  struct TServedPayloads {
    int payloads = 0;
    int batches = 0;
    std::set<std::string> connections;
  };
  TServedPayloads ServedPayloads(const TNginxTlsServer& server, const std::string& protocol) {
    TServedPayloads served;
    std::istringstream log(ReadAll(server.AccessLog()));
    for (std::string line, uri, status, connection; log >> line >> uri >> status >> connection;) {
      if (uri == "/download.php") {
        ++served.batches;
        EXPECT_EQ(status, "404");
        continue;
      }
      if (!uri.ends_with(".bz2")) continue;
      ++served.payloads;
      EXPECT_EQ(line, protocol);
      EXPECT_EQ(status, "200");
      served.connections.insert(connection);
    }
    return served;
  }

  void ExpectInLine() {
    for (const auto& item : fs::recursive_directory_iterator(game)) {
      if (!item.is_regular_file()) continue;
      const fs::path copy = install / fs::relative(item.path(), game);
      EXPECT_EQ(ReadAll(copy), ReadAll(item.path())) << copy;
    }
    EXPECT_TRUE(Leftovers(install).empty());
  }
};

TEST_F(ServersTest, OverPhpsBuiltInServer) {
  TPhpServer server(tree);
  ASSERT_TRUE(Update(server.BaseUrl()));
  ExpectInLine();

  // Damage the copy: a changed file, a missing one, a changed "once" file that stays as the player has it.
  WriteAll(install / "data" / "maps" / "town.map", "damaged");
  fs::remove(install / "client.exe");
  WriteAll(install / "config.ini", "volume=9");
  ASSERT_TRUE(Update(server.BaseUrl()));
  EXPECT_EQ(ReadAll(install / "config.ini"), "volume=9");
  WriteAll(install / "config.ini", "volume=3");
  ExpectInLine();
}

TEST_F(ServersTest, OverNginxWithTls) {
  TNginxTlsServer server(tree);
  EXPECT_FALSE(Update(server.BaseUrl()));  // a self-signed certificate does not pass verification
  // Each switch lifts only its own check: the certificate is still verified without the peer switch.
  EXPECT_FALSE(Update(server.BaseUrl(), [](TRunState& run) { run.skip_host_check = true; }));

  ASSERT_TRUE(Update(server.BaseUrl(), [](TRunState& run) {
    run.skip_peer_check = true;
    run.skip_host_check = true;
  }));
  ExpectInLine();

  fs::remove_all(install / "data");
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& run) { run.caFile = server.CertPath().string(); }));
  ExpectInLine();
}

TEST_F(ServersTest, OverHttp2TheSizesAreRead) {
  TNginxTlsServer server(tree, true, true);
  TRunFixture fx;
  auto run = fx.MakeRun(server.BaseUrl());
  run->caFile = server.CertPath().string();
  ASSERT_TRUE(FetchManifest(*run));
  // Over HTTP/2 header names arrive in lower case; the bars still learn the manifest's length.
  EXPECT_EQ(fx.window.total_progress.Max(), static_cast<std::int64_t>(fs::file_size(tree / "files.xml")));
  // nginx writes its log line once the answer is sent, which may be just after the client has it.
  EXPECT_TRUE(waitFor([&] {
    return ReadAll(server.AccessLog()).find("HTTP/2.0 /files.xml") != std::string::npos;
  })) << ReadAll(server.AccessLog());
  run.reset();
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& r) { r.caFile = server.CertPath().string(); }));
  ExpectInLine();
}

// A host without PHP (static hosting, a CDN): download.php is not found, and every payload comes
// by a GET of its own, here as HTTP/2 streams of one connection.
TEST_F(ServersTest, WithoutTheBatchEndpointPayloadsComeOneByOneOverOneHttp2Connection) {
  AddFiles("sounds", 24, 10, 5000, 700);
  TNginxTlsServer server(tree, false, true);
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& r) { r.caFile = server.CertPath().string(); }));
  ExpectInLine();

  const TServedPayloads served = ServedPayloads(server, "HTTP/2.0");
  EXPECT_EQ(served.batches, 1);  // asked once; single requests for the rest of the run
  EXPECT_EQ(served.payloads, 24 + 5);
  EXPECT_EQ(served.connections.size(), 1u) << ReadAll(server.AccessLog());
}

// A static host without HTTP/2 (nginx over plain HTTP/1.1, keep-alive on, no download.php): the
// payloads come a GET each over the connections the player allows, whatever their number, and an
// answer that arrives before its turn never keeps the current one from a connection.
struct StaticHostTest : ServersTest, ::testing::WithParamInterface<int> {};

TEST_P(StaticHostTest, ManySmallFilesArriveOverHttp11WithAnyNumberOfConnections) {
  AddFiles("many", 300, 100, 1000, 53);
  TNginxTlsServer server(tree, false, false, false);
  const int connections = GetParam();
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& r) { r.player.connections = connections; }));
  ExpectInLine();

  const TServedPayloads served = ServedPayloads(server, "HTTP/1.1");
  EXPECT_EQ(served.payloads, 300 + 5);
  EXPECT_LE(served.connections.size(), static_cast<std::size_t>(connections));
}

INSTANTIATE_TEST_SUITE_P(Connections, StaticHostTest, ::testing::Range(1, MaxConnections + 1));

// A large payload cut in one run (the window closed) goes on in the next where the host answers
// ranges with a validator, as nginx does for static files, also behind an address that redirects
// to it; PHP's built-in server offers neither, so there it starts over.
TEST_F(ServersTest, ALargePayloadCutInOneRunGoesOnInTheNextWhereTheHostOffersRanges) {
  std::string big(9'600'000, '\0');  // random bytes: a payload above the single-fetch limit
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < big.size(); i += 8) {
    const std::uint64_t x = random();
    std::memcpy(big.data() + i, &x, std::min<std::size_t>(8, big.size() - i));
  }
  WriteAll(game / "big.pak", big);
  // Its .bz2 payload is what is cut and resumed here; a file rebuilt from chunks has tests of its own.
  ASSERT_EQ(RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--once", "config.ini",
                        "--no-chunks"},
                       work / "publish.log"),
            0);
  // A run whose window is closed once it has this many payload bytes.
  struct TClosedRun : TTestRun {
    using TTestRun::TTestRun;
    bool StopRequested() const override { return received >= 3'000'000; }
  };
  for (const auto& [nginx, redirected] :
       {std::pair{true, false}, std::pair{true, true}, std::pair{false, false}}) {
    SCOPED_TRACE(nginx ? (redirected ? "nginx behind a redirect" : "nginx") : "php -S");
    fs::remove_all(install);
    fs::create_directories(install);
    std::unique_ptr<TNginxTlsServer> tls = nginx ? std::make_unique<TNginxTlsServer>(tree) : nullptr;
    std::unique_ptr<TPhpServer> php = nginx ? nullptr : std::make_unique<TPhpServer>(tree);
    std::unique_ptr<TRedirectServer> front =
        redirected ? std::make_unique<TRedirectServer>(tls->BaseUrl(), 302) : nullptr;
    const std::string url = front ? front->BaseUrl() : nginx ? tls->BaseUrl() : php->BaseUrl();
    const std::string ca = nginx ? tls->CertPath().string() : std::string();
    {
      TRunFixture fx;
      TClosedRun run(fx.Settings(url), &fx.window.taskbar, install);
      run.caFile = ca;
      ASSERT_TRUE(FetchManifest(run));
      FileList list = ReadManifest(run.manifestText, fx.window.dialogs).files;
      CheckFiles(run, list, true);
      EXPECT_FALSE(DownloadFiles(run, list));
    }
    EXPECT_FALSE(fs::exists(install / "big.pak"));
    EXPECT_EQ(fs::exists(install / ".big.pak.kept.part"), nginx);
    ASSERT_TRUE(Update(url, [&](TRunState& run) { run.caFile = ca; }));
    ExpectInLine();
    // The second run's request for it: the rest by a range (206) on nginx, the whole on PHP.
    std::vector<std::string> statuses;
    if (nginx) {
      std::istringstream log(ReadAll(tls->AccessLog()));
      for (std::string protocol, uri, status, connection; log >> protocol >> uri >> status >> connection;)
        if (uri == "/big.pak.bz2") statuses.push_back(status);
    } else {
      // "[date] 127.0.0.1:port [200]: GET /big.pak.bz2"
      const std::regex request(R"(\[(\d{3})\]: GET /big\.pak\.bz2)");
      std::istringstream log(ReadAll(php->Log()));
      std::smatch match;
      for (std::string line; std::getline(log, line);)
        if (std::regex_search(line, match, request)) statuses.push_back(match[1]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"200", nginx ? "206" : "200"}))
        << ReadAll(php ? php->Log() : tls->AccessLog());
  }
}

// An address that redirects, in front of PHP's built-in server and of nginx with TLS: followed up
// to five hops and never from https to http; a batch POST is never resent as a GET; an answer that
// is no file is named, never read.
TEST_F(ServersTest, RedirectsAreFollowedSafely) {
  TPhpServer php(tree);
  const int phpPort = php.Port();
  // nginx sends its /down/ on to PHP over plain http.
  TNginxTlsServer nginx(
      tree, true, false, true,
      "    location /down/ { return 302 http://127.0.0.1:" + std::to_string(phpPort) + "/files.xml; }\n");
  const std::string listMoved = "Information: The update list has moved for good";
  const std::string batchMoved = "Information: The batch endpoint";
  struct Case {
    const char* name;
    int status;
    int hops;  // 0: a loop
    bool toNginx;
    bool payloadsNowhere;
    std::vector<std::string> notices;  // beginnings of the boxes shown, in order
    std::string failure;               // empty: the update succeeds
  };
  const std::string cannotFollow = "The server answered 302 (a redirect the launcher cannot follow) for ";
  for (const Case& c : {
           Case{"301", 301, 1, false, false, {listMoved, batchMoved}, ""},
           Case{"302", 302, 1, false, false, {batchMoved}, ""},
           Case{"303", 303, 1, false, false, {batchMoved}, ""},
           Case{"307", 307, 1, false, false, {}, ""},
           Case{"308 to https", 308, 1, true, false, {listMoved}, ""},
           Case{"five hops", 302, 5, false, false, {batchMoved}, ""},
           Case{"six hops", 302, 6, false, false, {}, "The server answered 302 (more than 5 redirects) for "},
           Case{"a loop", 307, 0, false, false, {}, "The server answered 307 (more than 5 redirects) for "},
           Case{"payloads redirected nowhere", 302, 1, false, true, {}, cannotFollow},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    fs::create_directories(install);
    const std::string target = c.toNginx ? nginx.BaseUrl() : php.BaseUrl();
    const fs::path targetLogFile = c.toNginx ? nginx.AccessLog() : php.Log();
    const std::size_t logBefore = ReadAll(targetLogFile).size();
    TRedirectServer front(target, c.status, c.hops, c.payloadsNowhere);
    TRunFixture fx;
    auto run = fx.MakeRun(front.BaseUrl());
    run->launcherFolder = install;
    run->caFile = nginx.CertPath().string();
    const bool fetched = FetchManifest(*run);
    if (!c.failure.empty() && !c.payloadsNowhere) {
      EXPECT_FALSE(fetched);
      // Never read as a list: the failure names the status and the address.
      EXPECT_EQ(Utf16ToUtf8(run->failureText).rfind(c.failure + front.BaseUrl() + "files.xml", 0), 0u)
          << Utf16ToUtf8(run->failureText);
      EXPECT_TRUE(fx.Boxes().empty()) << ::testing::PrintToString(fx.Boxes());
      continue;
    }
    ASSERT_TRUE(fetched) << Utf16ToUtf8(run->failureText);
    FileList list = ReadManifest(run->manifestText, fx.window.dialogs).files;
    CheckFiles(*run, list, true);
    const bool done = DownloadFiles(*run, list);
    const std::vector<std::string> boxes = fx.Boxes();
    if (c.payloadsNowhere) {
      // The redirect's body never reaches the writer: the status is named, nothing is installed.
      EXPECT_FALSE(done);
      ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
      EXPECT_EQ(boxes[0], "Error: " + c.failure + front.BaseUrl() + "download.php.");
      EXPECT_EQ(boxes[1].rfind("Unable to download...: ", 0), 0u);
      EXPECT_TRUE(Leftovers(install).empty());
      EXPECT_FALSE(fs::exists(install / "client.exe"));
      continue;
    }
    ASSERT_TRUE(done) << ::testing::PrintToString(boxes);
    ExpectInLine();
    ASSERT_EQ(boxes.size(), c.notices.size()) << ::testing::PrintToString(boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].rfind(c.notices[i], 0), 0u) << boxes[i];
    if (!c.notices.empty() && c.notices.front() == listMoved) {
      EXPECT_NE(boxes.front().find("now served from " + target +
                                   "files.xml. The launcher's address can be changed to " + target + " "),
                std::string::npos)
          << boxes.front();
    }
    // The batch went on as a POST after 307 and 308; after the others it was not sent on at all.
    const bool batchFollowed = c.status == 307 || c.status == 308;
    const std::string targetLog = ReadAll(targetLogFile).substr(logBefore);
    EXPECT_EQ(
        targetLog.find(c.toNginx ? "/download.php 200" : "[200]: POST /download.php") != std::string::npos,
        batchFollowed)
        << targetLog;
    EXPECT_EQ(targetLog.find("GET /download.php"), std::string::npos);
  }

  // From https to plain http: refused, naming both addresses, before anything is asked there.
  const std::size_t phpLog = ReadAll(php.Log()).size();
  TRunFixture fx;
  auto run = fx.MakeRun(nginx.BaseUrl() + "down/");
  run->caFile = nginx.CertPath().string();
  EXPECT_FALSE(FetchManifest(*run));
  EXPECT_EQ(Utf16ToUtf8(run->failureText),
            "The server sent " + nginx.BaseUrl() + "down/files.xml on to " + php.BaseUrl() +
                "files.xml, which is not encrypted; the launcher does not follow it.");
  EXPECT_EQ(ReadAll(php.Log()).size(), phpLog) << ReadAll(php.Log());
}

class TTestApplication : public TApplicationPort {
 public:
  std::u16string Title() const override { return u"Gatehouse"; }
  std::vector<std::string> RelaunchArguments() const override { return {}; }
  void Terminate() override {}
};

// A whole run of a launcher that trusts the community's key, with files.xml.sig fetched over TLS
// (HTTP/2 offered) beside the list: a signed list is acted on, one with a spoilt signature is not.
TEST_F(ServersTest, SignedListOverNginxWithTls) {
  const fs::path key = work / "community.key";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--keygen", key.string()},
        std::vector<std::string>{game.string(), tree.string(), "--sign", key.string(), "--scope", "game-live",
                                 "--timestamp", "200"}}) {
    std::vector<std::string> argv{(BinDir() / "publish").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(RunProgram(argv, work / "publish.log"), 0) << ReadAll(work / "publish.log");
  }
  TNginxTlsServer server(tree, true, true);

  struct Case {
    const char* name;
    std::string signature;  // empty: as published
    int status;
  };
  const std::string published = ReadAll(tree / "files.xml.sig");
  std::string spoilt = published;
  spoilt[10] ^= 1;
  for (const Case& c : {Case{"spoilt signature", spoilt, 3}, Case{"as published", published, 6}}) {
    SCOPED_TRACE(c.name);
    WriteAll(tree / "files.xml.sig", c.signature);
    TRunFixture fx;
    TTestApplication app;
    std::int64_t stored = 0x100;
    TDownloaderThread run(&stored, &fx.window.taskbar, fx.Settings(server.BaseUrl()), app, install);
    run.caFile = server.CertPath().string();
    run.trustedKeys = {ReadPublicKeyPem(ReadAll(key.string() + ".pub"))};
    run.scope = "game-live";
    run.launcherPath = work / "no-launcher";
    run.Start();
    run.WaitFor();
    fx.window.ui.Drain();

    EXPECT_EQ(fx.window.lblStatus.Tag(), c.status) << ::testing::PrintToString(fx.Boxes());
    if (c.status == 3) {
      EXPECT_EQ(fx.Boxes().size(), 1u);
      EXPECT_TRUE(fs::is_empty(install));
      EXPECT_EQ(stored, 0x100);
    } else {
      EXPECT_TRUE(fx.Boxes().empty()) << ::testing::PrintToString(fx.Boxes());
      ExpectInLine();
      EXPECT_EQ(stored, 0x200);
    }
  }
  EXPECT_NE(ReadAll(server.AccessLog()).find("/files.xml.sig"), std::string::npos);
}

}  // namespace
}  // namespace gatehouse::test
