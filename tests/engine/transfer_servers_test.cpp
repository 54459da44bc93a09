#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/checker.h"
#include "engine/manifest.h"
#include "engine/transfer.h"
#include "engine_fixture.h"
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
  EXPECT_NE(ReadAll(server.AccessLog()).find("HTTP/2.0 /files.xml"), std::string::npos)
      << ReadAll(server.AccessLog());
  run.reset();
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& r) { r.caFile = server.CertPath().string(); }));
  ExpectInLine();
}

// A host without PHP (static hosting, a CDN): download.php is not found, and every payload comes
// by a GET of its own, here as HTTP/2 streams of one connection.
TEST_F(ServersTest, WithoutTheBatchEndpointPayloadsComeOneByOneOverOneHttp2Connection) {
  for (int i = 0; i < 24; ++i)
    WriteAll(game / "sounds" / ("s" + std::to_string(i) + ".wav"), Content(10 + i, 5000 + 700 * i));
  ASSERT_EQ(
      RunProgram({(BinDir() / "publish").string(), game.string(), tree.string(), "--once", "config.ini"},
                 work / "publish.log"),
      0);
  TNginxTlsServer server(tree, false, true);
  ASSERT_TRUE(Update(server.BaseUrl(), [&](TRunState& r) { r.caFile = server.CertPath().string(); }));
  ExpectInLine();

  std::set<std::string> connections;
  int payloads = 0;
  int batches = 0;
  std::istringstream log(ReadAll(server.AccessLog()));
  for (std::string protocol, uri, status, connection; log >> protocol >> uri >> status >> connection;) {
    if (uri == "/download.php") {
      ++batches;
      EXPECT_EQ(status, "404");
      continue;
    }
    if (!uri.ends_with(".bz2")) continue;
    ++payloads;
    EXPECT_EQ(protocol, "HTTP/2.0");
    EXPECT_EQ(status, "200");
    connections.insert(connection);
  }
  EXPECT_EQ(batches, 1);  // asked once; single requests for the rest of the run
  EXPECT_EQ(payloads, 24 + 5);
  EXPECT_EQ(connections.size(), 1u) << ReadAll(server.AccessLog());
}

}  // namespace
}  // namespace gatehouse::test
