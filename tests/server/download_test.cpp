// download.php over real servers: PHP's built-in server, and nginx + php-fpm over TLS.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/file.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

// Builds the list a request names its payloads with: "a" and "b" give "a;b", with no separator at
// either end, since the script refuses an empty name.
std::string Join(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ";") + n;
  return list;
}

// The cap on the payload bytes of one request, as download.php sets it.
std::int64_t MaxBatchBytes() {
  // Read from the script's own text, so the tests follow the cap when it changes there.
  const std::string script = ReadAll(SourceDir() / "server/download.php");
  // The leading newline accepts the definition only at the start of a line, not a mention further
  // along one.
  const std::string_view definition = "\nconst MAX_BATCH_BYTES = ";
  const auto at = script.find(definition);
  // 0 stands for a definition that was not found; the test of the cap turns it into a failure with
  // a message.
  if (at == std::string::npos) return 0;
  // stoll stops at the first character that is not a digit, so the cap must be written as one
  // plain number: from a product such as 64 * 1024 it would read 64.
  return std::stoll(script.substr(at + definition.size()));
}

// A small published tree: payload files at the server layout, and things that must never be served.
class DownloadScript : public ::testing::Test {
 protected:
  void SetUp() override {
    AddPayload("readme.txt", "hello");
    AddPayload("data/maps/one.map", std::string(70000, 'm'));
    AddPayload("data/\xC5\xBC\xC3\xB3\xC5\x82w.txt", "non-ASCII");
    AddPayload("empty.bin", "");
    WriteAll(Root() / "files.xml", "<files/>");
    // This and the files below hold proper bzip2 data, so a refusal must come from their names or
    // places and not from what is in them.
    WriteAll(Root() / ".hidden.bz2", Bzip2("secret"));
    WriteAll(Root() / "data/.git/config.bz2", Bzip2("secret"));
    WriteAll(FOutside.Path() / "outside.bz2", Bzip2("secret"));
    fs::create_symlink(FOutside.Path() / "outside.bz2", Root() / "link.bz2");
    // Stays inside the root but leads to a payload that has a name already, for the case of one
    // payload asked for twice under different names.
    fs::create_symlink(Root() / "readme.txt.bz2", Root() / "alias.bz2");
    fs::create_directories(Root() / "folder.bz2");
  }

  fs::path Root() const { return FTree.Path(); }
  // Keeps the compressed bytes under the plain path with slashes, so tests can compare an answer
  // byte for byte with what lies on the disk.
  void AddPayload(const std::string& path, const std::string& content) {
    FPayloads[path] = Bzip2(content);
    WriteAll(Root() / (path + ".bz2"), FPayloads[path]);
  }

  TSandbox FTree;
  TSandbox FOutside;
  std::map<std::string, std::string> FPayloads;
};

TEST_F(DownloadScript, AnswersABatchInTheOrderNamed) {
  TPhpServer server(Root());
  // Not in alphabetical order, so an answer sorted by name would not match. The empty payload
  // still adds its own bzip2 stream.
  const std::vector<std::string> order{"data/maps/one.map", "empty.bin", "readme.txt",
                                       "data/\xC5\xBC\xC3\xB3\xC5\x82w.txt"};
  std::vector<std::string> names;
  std::string expected;
  for (const auto& p : order) {
    std::string name = p + ".bz2";
    // Names in a request use backslashes as in the manifest; a forward slash is refused with 400.
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(name);
    // The answer is the compressed files one after another, with nothing between them.
    expected += FPayloads[p];
  }
  const HttpResponse r = HttpRequest(server.BaseUrl() + "download.php", BatchRequestBody(Join(names)));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, expected);
}

TEST_F(DownloadScript, RefusesBadListsWithAnErrorAndNoPayload) {
  // Sparse: large to the script, nothing on the disk.
  const std::uintmax_t third = MaxBatchBytes() / 3 + 1;
  for (const char* name : {"big/one.bz2", "big/two.bz2", "big/three.bz2"}) {
    WriteAll(Root() / name, "");
    fs::resize_file(Root() / name, third);
  }
  TPhpServer server(Root());
  // The same name 70000 times over. The expected answer is 413 and not the 400 for repeated names,
  // so the size of the list must be judged before its duplicates.
  const std::string many = [] {
    std::vector<std::string> names(70000, "readme.txt.bz2");
    return Join(names);
  }();
  // 400 goes to a list that is malformed or repeats a payload, 404 to a well-formed name with no
  // payload to serve behind it, and 413 to what is too large. Several lists begin with a good
  // name, so a script that sent data before checking the whole list would be noticed.
  struct Case {
    const char* what;
    std::string body;
    long status;
  } cases[] = {
      {"missing field", "other=1", 400},
      {"empty field", "files=", 400},
      {"field not bzip2", "files=hello", 400},
      {"empty name", BatchRequestBody("readme.txt.bz2;;empty.bin.bz2"), 400},
      {"trailing separator", BatchRequestBody("readme.txt.bz2;"), 400},
      {"traversal", BatchRequestBody("readme.txt.bz2;data\\..\\..\\outside.bz2"), 400},
      {"dot component", BatchRequestBody("data\\.\\maps\\one.map.bz2"), 400},
      {"absolute, backslash", BatchRequestBody("\\etc\\passwd.bz2"), 400},
      {"absolute, slash", BatchRequestBody("/etc/passwd.bz2"), 400},
      {"drive", BatchRequestBody("C:\\x.bz2"), 400},
      {"forward slash inside a name", BatchRequestBody("data/maps/one.map.bz2"), 400},
      {"hidden file", BatchRequestBody("readme.txt.bz2;.hidden.bz2"), 400},
      {"hidden folder", BatchRequestBody("data\\.git\\config.bz2"), 400},
      {"control character", BatchRequestBody("readme.txt\n.bz2"), 400},
      {"unknown payload", BatchRequestBody("readme.txt.bz2;nothing.bz2"), 404},
      {"not a payload", BatchRequestBody("files.xml"), 404},
      {"the script itself", BatchRequestBody("download.php"), 404},
      {"symlink leaving the root", BatchRequestBody("link.bz2"), 404},
      {"a folder", BatchRequestBody("folder.bz2"), 404},
      {"list over the bound once decompressed", BatchRequestBody(std::string(2 << 20, 'a')), 413},
      {"too many names", BatchRequestBody(many), 413},
      {"a payload named twice", BatchRequestBody("readme.txt.bz2;empty.bin.bz2;readme.txt.bz2"), 400},
      {"a payload under two names", BatchRequestBody("readme.txt.bz2;alias.bz2"), 400},
      {"payloads over the cap together", BatchRequestBody("big\\one.bz2;big\\two.bz2;big\\three.bz2"), 413},
  };
  for (const auto& c : cases) {
    const HttpResponse r = HttpRequest(server.BaseUrl() + "download.php", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // bzip2 data begins with BZh, so finding it in the body would mean that a payload was sent
    // along with the error.
    EXPECT_EQ(r.body.find("BZh"), std::string::npos) << c.what;
  }
  const HttpResponse get =
      HttpRequest(server.BaseUrl() + "download.php", "", {.post = false, .caFile = "", .skipChecks = false});
  EXPECT_EQ(get.status, 405);
}

// realpath() gives backslashes on a Windows host: the containment check compares with the
// platform's separator, whichever it is, and a folder alike only by its name's start is outside.
TEST(DownloadScriptCheck, APathIsBelowTheRootWithEitherSeparator) {
  TSandbox work;
  const fs::path program = work / "check.php";
  // The constant is defined before the script is loaded, so that only its functions are set up and
  // no request is answered. The gamer paths share the first letters of the root's name but lie
  // beside it, and the root itself does not count as below.
  WriteAll(program, R"php(<?php
define('GATEHOUSE_FUNCTIONS_ONLY', true);
require $argv[1];
$cases = [
    ['C:\\srv\\game\\a.bz2', 'C:\\srv\\game', '\\', true],
    ['C:\\srv\\game\\data\\b.bz2', 'C:\\srv\\game', '\\', true],
    ['C:\\srv\\gamer\\a.bz2', 'C:\\srv\\game', '\\', false],
    ['C:\\srv\\game', 'C:\\srv\\game', '\\', false],
    ['/srv/game/a.bz2', '/srv/game', '/', true],
    ['/srv/gamer/a.bz2', '/srv/game', '/', false],
];
foreach ($cases as [$real, $root, $separator, $below]) {
    if (is_below($real, $root, $separator) !== $below) {
        echo 'wrong: ', $real, "\n";
    }
}
echo "checked\n";
)php");
  const fs::path log = work / "check.log";
  ASSERT_EQ(RunProgram({"php", program.string(), (SourceDir() / "server/download.php").string()}, log), 0)
      << ReadAll(log);
  // The program ends with status 0 even when a case is wrong, so the whole output is compared: a
  // wrong case prints its path ahead of the last line.
  EXPECT_EQ(ReadAll(log), "checked\n");
}

TEST_F(DownloadScript, CapsOneRequestFarAboveTheLaunchersLargestBatch) {
  // A batch closes once its sum passes BatchLimit, and each entry in it is at most SingleFetchLimit.
  const std::int64_t largestBatch = BatchLimit + SingleFetchLimit;
  const std::int64_t cap = MaxBatchBytes();
  ASSERT_GT(cap, 0) << "download.php sets no MAX_BATCH_BYTES";
  // Twice the largest batch must fit, which leaves room for the launcher's limits to grow before
  // the script begins to refuse its requests.
  EXPECT_LE(2 * largestBatch, cap);

  // Exactly the cap is served.
  WriteAll(Root() / "big/one.bz2", "");
  // Sized so that it and the compressed readme.txt add up to the cap to the byte; one more byte
  // would be too many.
  fs::resize_file(Root() / "big/one.bz2", static_cast<std::uintmax_t>(cap) - FPayloads["readme.txt"].size());
  TPhpServer server(Root());
  const HttpResponse r =
      HttpRequest(server.BaseUrl() + "download.php", BatchRequestBody("big\\one.bz2;readme.txt.bz2"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), static_cast<std::size_t>(cap));
}

TEST_F(DownloadScript, ServesOverTlsBehindNginx) {
  TNginxTlsServer server(Root());
  const std::string body = BatchRequestBody("readme.txt.bz2;empty.bin.bz2");
  const std::string url = server.BaseUrl() + "download.php";

  // The default options check the certificate against known authorities, so the request has to
  // fail before the answer matters.
  const HttpResponse verified = HttpRequest(url, body);
  EXPECT_NE(verified.result, 0) << "a self-signed certificate must not pass verification";

  // The same request passes once the server's own certificate is named as the authority, with the
  // checks still on.
  const HttpResponse trusted =
      HttpRequest(url, body, {.post = true, .caFile = server.CertPath().string(), .skipChecks = false});
  EXPECT_EQ(trusted.result, 0);
  EXPECT_EQ(trusted.body, FPayloads["readme.txt"] + FPayloads["empty.bin"]);

  const HttpResponse skipped = HttpRequest(url, body, {.post = true, .caFile = "", .skipChecks = true});
  EXPECT_EQ(skipped.body, FPayloads["readme.txt"] + FPayloads["empty.bin"]);

  // The script's status must come through nginx unchanged, as a launcher behind it sees only that.
  const HttpResponse refused =
      HttpRequest(url, BatchRequestBody("..\\x.bz2"), {.post = true, .caFile = "", .skipChecks = true});
  EXPECT_EQ(refused.status, 400);

  // A single payload can also be had by a plain GET of its path, with forward slashes and without
  // download.php in the address.
  const HttpResponse payload = HttpRequest(server.BaseUrl() + "data/maps/one.map.bz2", "",
                                           {.post = false, .caFile = "", .skipChecks = true});
  EXPECT_EQ(payload.body, FPayloads["data/maps/one.map"]);
}

}  // namespace
}  // namespace gatehouse::test
