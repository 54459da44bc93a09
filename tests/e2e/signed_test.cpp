// Launchers that trust a community's signing key, end to end: real processes (publish, configsmith,
// openssl, the launcher itself) against a published tree served by PHP's built-in server.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/manifest_format.h"
#include "core/text.h"
#include "e2e_fixture.h"
#include "engine/codecs/digest.h"
#include "engine/engine_fixture.h"
#include "engine/scripted_server.h"

namespace gatehouse::test {
namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The classic MD5 collision of 2004: two 128-byte blocks that differ in six bytes and share the MD5
// 79054025255fb1a26e4bc422aef54eb4. Anyone can make such a pair today, so an MD5 in a manifest says
// nothing about which of the two a server hands out.
const std::string CollisionA = FromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a"
    "085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
const std::string CollisionB = FromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a"
    "085125e8f7cdc99fd91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");

std::string Md5Hex(std::string_view bytes) {
  TEvpDigest<16, Md5Algorithm> md5;
  std::array<std::uint8_t, 16> digest{};
  EXPECT_TRUE(md5.Start() && md5.Update(bytes.data(), bytes.size()) && md5.Finish(digest));
  return DigestToHex(digest);
}

std::string Sha256Hex(std::string_view bytes) {
  TSha256 sha;
  Sha256Digest digest{};
  EXPECT_TRUE(sha.Start() && sha.Update(bytes.data(), bytes.size()) && sha.Finish(digest));
  return DigestToHex(digest);
}

// Every file below a folder with its bytes, so that "nothing changed" can be compared whole.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = ReadAll(item.path());
  return files;
}

void ReplaceText(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = ReadAll(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteAll(file, text);
}

struct SignedTest : TE2eTest {
  fs::path key = work / "community.key";  // publish --keygen's pair: key and key.pub

  void SetUp() override {
    WriteAll(game / "bin" / "game", "#!/bin/sh\n");
    WriteAll(game / "data" / "town.map", std::string(5000, 'm'));
    WriteAll(game / "readme.txt", "version 1");
    fs::create_directories(install);
    fs::create_directories(tree);
    ASSERT_EQ(Run({Bin("publish"), "--keygen", key.string()}), 0);
  }

  static std::string Bin(const char* name) { return (BinDir() / name).string(); }
  static std::string Pub(const fs::path& privateKey) { return privateKey.string() + ".pub"; }

  int Run(const std::vector<std::string>& argv) {
    const fs::path log = work / ("run-" + std::to_string(++runs) + ".log");
    const int status = RunProgram(argv, log);
    if (status != 0) std::printf("%s\n", ReadAll(log).c_str());
    return status;
  }

  // Publishes the game into the tree, signed with signingKey unless it is empty.
  void Publish(const std::string& timestamp, const fs::path& signingKey,
               std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{Bin("publish"), game.string(), tree.string(), "--timestamp", timestamp};
    if (!signingKey.empty()) argv.insert(argv.end(), {"--sign", signingKey.string(), "--scope", "game-live"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(Run(argv), 0);
  }

  // Puts twin's stream in place of the published payload, at the payload's own size (the size the
  // list states), so that only the digests can tell them apart.
  static void ServeTwin(const fs::path& payload, const std::string& twin) {
    WriteAll(payload, Stretched(Bzip2(twin), static_cast<std::int64_t>(fs::file_size(payload))));
  }

  // openssl pkeyutl's own signature of the tree's files.xml, as a community without publish makes it.
  void OpensslSign(const fs::path& privateKey) {
    ASSERT_EQ(Run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", privateKey.string(), "-in",
                   (tree / "files.xml").string(), "-out", (tree / "files.xml.sig").string()}),
              0);
  }

  void Serve() { server = std::make_unique<TPhpServer>(tree); }

  void Configure(const std::vector<std::string>& publicKeys, std::vector<std::string> extra = {},
                 const fs::path& out = {}) {
    std::vector<std::string> argv{Bin("configsmith"),
                                  "write",
                                  "--in",
                                  Bin("launcher"),
                                  "--out",
                                  (out.empty() ? launcher : out).string(),
                                  "--url",
                                  server->BaseUrl(),
                                  "--run",
                                  "bin\\game"};
    for (const std::string& k : publicKeys) argv.insert(argv.end(), {"--trust-key", k});
    if (!publicKeys.empty()) argv.insert(argv.end(), {"--scope", "game-live"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(Run(argv), 0);
  }
};

// Publishes one block of the pair, serves the other's payload in its place, and lets a launcher
// with and one without the community's key update a fresh folder.
TEST_F(SignedTest, Md5CollisionTwinIsInstalledWithoutAKeyAndRefusedWithOne) {
  ASSERT_EQ(Md5Hex(CollisionA), Md5Hex(CollisionB));
  ASSERT_NE(CollisionA, CollisionB);
  // The published block has the larger payload, so that the twin's stays within the stated size.
  const bool publishA = Bzip2(CollisionA).size() >= Bzip2(CollisionB).size();
  const std::string& published = publishA ? CollisionA : CollisionB;
  const std::string& twin = publishA ? CollisionB : CollisionA;
  WriteAll(game / "data" / "pair.bin", published);
  Publish("100", key);
  ServeTwin(tree / "data" / "pair.bin.bz2", twin);
  Serve();

  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  for (const Case& c : {Case{"no key", {}}, Case{"the community's key", {Pub(key)}}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    fs::create_directories(install);
    Configure(c.keys);
    std::string out;
    const int status = Launch({"--headless"}, out);
    if (c.keys.empty()) {
      // Why keys matter: MD5 alone takes the twin for the published file and installs it.
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(ReadAll(install / "data" / "pair.bin"), twin);
      EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x100));
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find("pair.bin: Hashes mismatch!"), std::string::npos) << out;
      EXPECT_NE(out.find("Could not update files"), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(install / "data" / "pair.bin"));
      EXPECT_FALSE(fs::exists(dataDat));
      EXPECT_EQ(ReadAll(install / "readme.txt"), "version 1");  // what matched is installed
    }
  }
}

TEST_F(SignedTest, ListSignedByOpensslWithAnOpensslKeyIsAccepted) {
  const fs::path opensslKey = work / "openssl.pem";
  ASSERT_EQ(Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", opensslKey.string()}), 0);
  ASSERT_EQ(Run({"openssl", "pkey", "-in", opensslKey.string(), "-pubout", "-out", Pub(opensslKey)}), 0);
  Publish("100", {}, {"--scope", "game-live"});
  OpensslSign(opensslKey);
  Serve();
  Configure({Pub(opensslKey)});

  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(ReadAll(install / "readme.txt"), "version 1");
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x100));
}

TEST_F(SignedTest, LauncherTrustingOldAndNewKeysAcceptsListsSignedByEither) {
  const fs::path newKey = work / "new.key";
  ASSERT_EQ(Run({Bin("publish"), "--keygen", newKey.string()}), 0);
  Publish("100", key);
  Serve();
  Configure({Pub(key), Pub(newKey)});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(ReadAll(install / "readme.txt"), "version 1");

  WriteAll(game / "readme.txt", "version 2");
  Publish("200", newKey);
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  EXPECT_EQ(ReadAll(install / "readme.txt"), "version 2");
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x200));
}

// A folder updated from a signed list (timestamp 100); then version 2 (readme.txt changed) is
// published signed, spoilt one way per case, and must change nothing.
TEST_F(SignedTest, SpoiltOrStaleListsAreRefusedAndChangeNothing) {
  const fs::path otherKey = work / "other.key";
  ASSERT_EQ(Run({Bin("publish"), "--keygen", otherKey.string()}), 0);
  Publish("100", key);
  Serve();
  Configure({Pub(key)});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  const auto installed = Snapshot(install);
  ASSERT_EQ(ReadAll(dataDat), TimestampBytes(0x100));

  const fs::path manifest = tree / "files.xml";
  const fs::path signature = tree / "files.xml.sig";
  const std::string readmeSha = Sha256Hex("version 2");
  const std::string notSigned = "Error: The update list is not signed by this community";
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after version 2 is published signed with the community's key
    std::string box;
    bool fetches = false;  // the refusal comes only once a payload has arrived
  };
  const Case cases[] = {
      {"one byte of the manifest changed", [&] { ReplaceText(manifest, "version", "versioN"); }, notSigned},
      {"signature missing", [&] { fs::remove(signature); }, notSigned + ": the server has no files.xml.sig"},
      {"signature empty", [&] { WriteAll(signature, ""); }, "files.xml.sig is 0 bytes long"},
      {"signature of 63 bytes", [&] { WriteAll(signature, ReadAll(signature).substr(0, 63)); },
       "files.xml.sig is 63 bytes long"},
      {"signature of 65 bytes", [&] { WriteAll(signature, ReadAll(signature) + "x"); },
       "files.xml.sig is 65 bytes long"},
      {"signed by an untrusted key", [&] { OpensslSign(otherKey); }, notSigned},
      {"older than the one accepted", [&] { Publish("80", key); },
       "Error: The update list is older than the one this launcher last accepted"},
      {"signed for another game",
       [&] {
         Publish("200", key, {"--scope", "other-game"});
       },
       "Error: The update list is for \"other-game\", not for \"game-live\" that this launcher updates"},
      {"signed without a scope",
       [&] {
         ReplaceText(manifest, "<files scope=\"game-live\">", "<files>");
         OpensslSign(key);
       },
       "Error: The update list names no scope, and this launcher takes only lists for \"game-live\""},
      {"expired",
       [&] {
         ReplaceText(manifest, "timestamp=\"200\"", "timestamp=\"200\" expires=\"5f5e1000\"");
         OpensslSign(key);
       },
       "Error: The update list expired on 2020-09-13 12:26:40 UTC"},
      {"an entry without sha256",
       [&] {
         ReplaceText(manifest, " sha256=\"" + readmeSha + "\"", "");
         OpensslSign(key);
       },
       "Error: The update list names \"readme.txt\" without a sha256"},
      {"a sha256 that does not match the payload",
       [&] {
         ReplaceText(manifest, readmeSha, Sha256Hex("version 3"));
         OpensslSign(key);
       },
       "readme.txt: Hashes mismatch!", true},
      {"the self entry's payload swapped for its MD5 twin",
       [&] {
         WriteAll(game / "launcher", CollisionB);
         Publish("200", key, {"--self", "launcher"});
         fs::remove(game / "launcher");
         ServeTwin(tree / "launcher.bz2", CollisionA);
       },
       "launcher: Hashes mismatch!", true},
  };
  WriteAll(game / "readme.txt", "version 2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("200", key);
    c.spoil();
    const std::size_t requestsBefore = PayloadRequests();
    const int status = Launch({"--headless"}, out);

    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.box), std::string::npos) << out;
    EXPECT_NE(out.find("Could not update files"), std::string::npos) << out;
    // data.dat among them. A list refused only once a payload arrived passed its own checks: the
    // rollback record holds its timestamp, and nothing else changed.
    auto after = Snapshot(install);
    const std::string record = ".launcher.accepted";
    EXPECT_EQ(after[record], c.fetches ? "0000000000000200\n" : installed.at(record));
    after[record] = installed.at(record);
    EXPECT_TRUE(after == installed);  // not EXPECT_EQ: the launcher's bytes make no readable diff
    if (!c.fetches) {
      EXPECT_EQ(PayloadRequests(), requestsBefore);
    }
  }
}

// Puts a copy of a published tree in place of another's contents, as a server handing out what it
// had before; the folder itself stays, as a server serves it.
void ServeCopy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& item : fs::directory_iterator(to)) fs::remove_all(item.path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// Signed v2 accepted, part of it installed (the fix in readme.txt), then the run failed on another
// file: the genuine v1 served again must not put the old readme back.
TEST_F(SignedTest, AnOlderListIsRefusedAfterARunThatAcceptedANewerOneAndFailed) {
  Publish("100", key);
  const fs::path v1 = work / "v1";
  ServeCopy(tree, v1);
  Serve();
  Configure({Pub(key)});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;

  WriteAll(game / "readme.txt", "version 2, the fix");
  // The published block has the larger payload, so that the twin's stays within the stated size.
  const bool publishA = Bzip2(CollisionA).size() >= Bzip2(CollisionB).size();
  WriteAll(game / "data" / "pair.bin", publishA ? CollisionA : CollisionB);
  Publish("200", key);
  ServeTwin(tree / "data" / "pair.bin.bz2", publishA ? CollisionB : CollisionA);  // whole, and wrong
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("pair.bin: Hashes mismatch!"), std::string::npos) << out;
  ASSERT_EQ(ReadAll(install / "readme.txt"), "version 2, the fix");
  EXPECT_EQ(ReadAll(dataDat), TimestampBytes(0x100));  // not installed in full

  ServeCopy(v1, tree);
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(
      out.find("Error: The update list is older than the one this launcher last accepted (timestamp 100, "
               "last 200)"),
      std::string::npos)
      << out;
  EXPECT_EQ(ReadAll(install / "readme.txt"), "version 2, the fix");
}

// The old launcher accepts v2, which brings a new launcher; by the time that one starts, the server
// hands out v1 again: the new launcher refuses it, as the old one would have. The server holds the
// new launcher's list until it serves v1, however long the swap takes.
TEST_F(SignedTest, AnOlderListIsRefusedAcrossTheLaunchersSwap) {
  Publish("100", key);
  const fs::path v1 = work / "v1";
  ServeCopy(tree, v1);
  TScriptedServer scripted;
  const auto trusting = [&](const char* build) {
    return std::vector<std::string>{"--trust-key", Pub(key), "--scope", "game-live", "--reserved", build};
  };
  TE2eTest::Configure(game / "launcher", scripted.BaseUrl(), trusting("build 2"));
  WriteAll(game / "readme.txt", "version 2");
  Publish("200", key, {"--self", "launcher"});
  TE2eTest::Configure(launcher, scripted.BaseUrl(), trusting("build 1"));
  scripted.ServeFolder(tree);
  scripted.HoldRequests("/files.xml", 1);  // the old launcher's list passes, the next one waits

  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;
  ASSERT_NE(out.find("Downloading launcher"), std::string::npos) << out;
  ASSERT_TRUE(waitFor([&] { return scripted.Waiting() == 1; }))
      << "the new launcher never asked for the list";
  scripted.ServeFolder(v1);
  scripted.Release();
  ASSERT_TRUE(waitFor([&] { return !fs::exists(install / "update.sh") && !ProcessRuns(launcher); }));
  EXPECT_EQ(ReadAll(launcher), ReadAll(game / "launcher"));
  EXPECT_FALSE(fs::exists(install / "readme.txt"));

  // The new launcher, run again, says why.
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("older than the one this launcher last accepted"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(install / "readme.txt"));
  EXPECT_FALSE(fs::exists(dataDat));
}

// Whatever the first address's list is refused for, the mirror is asked; when every address's list
// is refused, the last address's refusal is shown.
TEST_F(SignedTest, EveryRefusalAsksTheMirrorAndTheLastAddressIsReported) {
  Publish("100", key);
  const fs::path v1 = work / "v1", v2 = work / "v2", first = work / "first";
  ServeCopy(tree, v1);
  WriteAll(game / "readme.txt", "version 2");
  Publish("200", key);
  ServeCopy(tree, v2);
  Serve();  // the mirror
  ServeCopy(v2, first);
  const TPhpServer firstServer(first);
  TE2eTest::Configure(launcher, firstServer.BaseUrl(),
                      {"--trust-key", Pub(key), "--scope", "game-live", "--mirror", server->BaseUrl()});
  std::string out;
  ASSERT_EQ(Launch({"--headless"}, out), 0) << out;

  struct Case {
    const char* name;
    std::function<void()> spoilFirst;
  };
  const Case cases[] = {
      {"an older list", [&] { ServeCopy(v1, first); }},
      {"an expired list",
       [&] {
         ReplaceText(first / "files.xml", "timestamp=\"200\"", "timestamp=\"200\" expires=\"5f5e1000\"");
         ASSERT_EQ(Run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in",
                        (first / "files.xml").string(), "-out", (first / "files.xml.sig").string()}),
                   0);
       }},
      {"another game's list",
       [&] {
         ASSERT_EQ(Run({Bin("publish"), game.string(), first.string(), "--timestamp", "200", "--sign",
                        key.string(), "--scope", "other-game"}),
                   0);
       }},
      {"a bad signature", [&] { WriteAll(first / "files.xml.sig", std::string(64, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeCopy(v2, first);
    c.spoilFirst();
    EXPECT_EQ(Launch({"--headless"}, out), 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }

  // Both refuse: the mirror's reason is the one shown.
  ServeCopy(v2, first);
  ASSERT_EQ(Run({Bin("publish"), game.string(), first.string(), "--timestamp", "200", "--sign", key.string(),
                 "--scope", "other-game"}),
            0);
  ServeCopy(v1, tree);
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("older than the one this launcher last accepted"), std::string::npos) << out;
  EXPECT_EQ(out.find("other-game"), std::string::npos) << out;
}

// A server that drips the list just above the stall floor (150 bytes a second) is given up at the
// list's deadline, with a message that says so.
TEST_F(SignedTest, ADrippingListEndsAtItsDeadline) {
  TScriptedServer dripping;
  dripping.SetManifest("<files scope=\"game-live\"><header timestamp=\"100\"/>" + std::string(3000, ' ') +
                       "</files>");
  dripping.SetRate(150);
  TE2eTest::Configure(launcher, dripping.BaseUrl(), {"--trust-key", Pub(key), "--scope", "game-live"});
  WriteAll(install / "gatehouse.ini", "list_timeout = 2\n");
  std::string out;
  EXPECT_EQ(Launch({"--headless"}, out), 1) << out;
  EXPECT_NE(out.find("The update list did not arrive from " + dripping.BaseUrl() +
                     "files.xml within 2 s (list_timeout)."),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace gatehouse::test
