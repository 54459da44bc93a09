// download.php over real servers: PHP's built-in server, and nginx + php-fpm over TLS.

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {
namespace {

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;

std::string Bzip2(std::string_view data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  unsigned int len = static_cast<unsigned int>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                          static_cast<unsigned int>(data.size()), 9, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(len);
  return out;
}

struct Response {
  long status = 0;
  std::string body;
  CURLcode result = CURLE_OK;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct RequestOptions {
  bool post = true;
  std::string caFile;
  bool skipChecks = false;
};

Response Request(const std::string& url, const std::string& body, const RequestOptions& opt = {}) {
  TCurl curl(curl_easy_init());
  Response r;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  if (opt.post) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  if (!opt.caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, opt.caFile.c_str());
  if (opt.skipChecks) {
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  }
  r.result = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// The body the launcher sends: "files=" and the escaped bzip2 stream of the ";"-joined names.
std::string FilesField(const std::string& list) {
  TCurl curl(curl_easy_init());
  const std::string packed = Bzip2(list);
  char* escaped = curl_easy_escape(curl.get(), packed.data(), static_cast<int>(packed.size()));
  std::string body = "files=" + std::string(escaped);
  curl_free(escaped);
  return body;
}

std::string Join(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ";") + n;
  return list;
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
    WriteAll(Root() / ".hidden.bz2", Bzip2("secret"));
    WriteAll(Root() / "data/.git/config.bz2", Bzip2("secret"));
    WriteAll(FOutside.Path() / "outside.bz2", Bzip2("secret"));
    fs::create_symlink(FOutside.Path() / "outside.bz2", Root() / "link.bz2");
    fs::create_directories(Root() / "folder.bz2");
  }

  fs::path Root() const { return FTree.Path(); }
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
  const std::vector<std::string> order{"data/maps/one.map", "empty.bin", "readme.txt",
                                       "data/\xC5\xBC\xC3\xB3\xC5\x82w.txt", "readme.txt"};
  std::vector<std::string> names;
  std::string expected;
  for (const auto& p : order) {
    std::string name = p + ".bz2";
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(name);
    expected += FPayloads[p];
  }
  const Response r = Request(server.BaseUrl() + "download.php", FilesField(Join(names)));
  EXPECT_EQ(r.result, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, expected);
}

TEST_F(DownloadScript, RefusesBadListsWithAnErrorAndNoPayload) {
  TPhpServer server(Root());
  const std::string many = [] {
    std::vector<std::string> names(70000, "readme.txt.bz2");
    return Join(names);
  }();
  struct Case {
    const char* what;
    std::string body;
    long status;
  } cases[] = {
      {"missing field", "other=1", 400},
      {"empty field", "files=", 400},
      {"field not bzip2", "files=hello", 400},
      {"empty name", FilesField("readme.txt.bz2;;empty.bin.bz2"), 400},
      {"trailing separator", FilesField("readme.txt.bz2;"), 400},
      {"traversal", FilesField("readme.txt.bz2;data\\..\\..\\outside.bz2"), 400},
      {"dot component", FilesField("data\\.\\maps\\one.map.bz2"), 400},
      {"absolute, backslash", FilesField("\\etc\\passwd.bz2"), 400},
      {"absolute, slash", FilesField("/etc/passwd.bz2"), 400},
      {"drive", FilesField("C:\\x.bz2"), 400},
      {"forward slash inside a name", FilesField("data/maps/one.map.bz2"), 400},
      {"hidden file", FilesField("readme.txt.bz2;.hidden.bz2"), 400},
      {"hidden folder", FilesField("data\\.git\\config.bz2"), 400},
      {"control character", FilesField("readme.txt\n.bz2"), 400},
      {"unknown payload", FilesField("readme.txt.bz2;nothing.bz2"), 404},
      {"not a payload", FilesField("files.xml"), 404},
      {"the script itself", FilesField("download.php"), 404},
      {"symlink leaving the root", FilesField("link.bz2"), 404},
      {"a folder", FilesField("folder.bz2"), 404},
      {"list over the bound once decompressed", FilesField(std::string(2 << 20, 'a')), 413},
      {"too many names", FilesField(many), 413},
  };
  for (const auto& c : cases) {
    const Response r = Request(server.BaseUrl() + "download.php", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.find("BZh"), std::string::npos) << c.what;
  }
  const Response get =
      Request(server.BaseUrl() + "download.php", "", {.post = false, .caFile = "", .skipChecks = false});
  EXPECT_EQ(get.status, 405);
}

TEST_F(DownloadScript, ServesOverTlsBehindNginx) {
  TNginxTlsServer server(Root());
  const std::string body = FilesField("readme.txt.bz2;empty.bin.bz2");
  const std::string url = server.BaseUrl() + "download.php";

  const Response verified = Request(url, body);
  EXPECT_NE(verified.result, CURLE_OK) << "a self-signed certificate must not pass verification";

  const Response trusted =
      Request(url, body, {.post = true, .caFile = server.CertPath().string(), .skipChecks = false});
  EXPECT_EQ(trusted.result, CURLE_OK) << curl_easy_strerror(trusted.result);
  EXPECT_EQ(trusted.body, FPayloads["readme.txt"] + FPayloads["empty.bin"]);

  const Response skipped = Request(url, body, {.post = true, .caFile = "", .skipChecks = true});
  EXPECT_EQ(skipped.body, FPayloads["readme.txt"] + FPayloads["empty.bin"]);

  const Response refused =
      Request(url, FilesField("..\\x.bz2"), {.post = true, .caFile = "", .skipChecks = true});
  EXPECT_EQ(refused.status, 400);

  const Response payload = Request(server.BaseUrl() + "data/maps/one.map.bz2", "",
                                   {.post = false, .caFile = "", .skipChecks = true});
  EXPECT_EQ(payload.body, FPayloads["data/maps/one.map"]);
}

}  // namespace
}  // namespace gatehouse::test
