// Links inside the game folder, planted or the player's own, against a server on 127.0.0.1: the
// transfer writes nothing outside the folder through them.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/payload/kept_payload.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "scripted_server.h"

namespace gatehouse::test {
namespace {

// Every file below folder and its bytes; links are listed as "-> target".
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).string();
    if (item.is_symlink())
      files[name] = "-> " + fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      files[name] = ReadAll(item.path());
  }
  return files;
}

struct LinkCase {
  const char* name;
  const char* link;    // in the game folder, manifest spelling
  const char* target;  // below the outside folder
  bool installs;       // the transfer goes on (the link replaced); otherwise it fails, naming it
};

struct LinksTest : ::testing::TestWithParam<LinkCase> {
  TRunFixture fx;
  TSandbox outside;
  TScriptedServer server;
  FileList list;
  std::map<std::u16string, std::string> contents;

  // A large payload (a request of its own, kept beside its target) and three small ones.
  LinksTest() {
    TLargePayload large = LargePayload(u"big.dat", Content(1, 100'000));
    Add(large.entry, large.content, large.payload);
    for (const auto& [path, seed] :
         {std::pair{u"a.map", 2}, std::pair{u"maps\\b.map", 3}, std::pair{u"deep\\inner\\c.map", 4}}) {
      const std::string content = Content(seed, 20'000);
      Add(Entry(path, content), content, Bz2(content));
    }
    WriteAll(outside.Path() / "victim", "the player's own file");
    WriteAll(outside.Path() / "folder" / "b.map", "an old map elsewhere");
  }
  void Add(const File& entry, const std::string& content, const std::string& payload) {
    list.push_back(entry);
    contents[entry.path] = content;
    server.SetPayload(Utf16ToUtf8(entry.path) + ".bz2", payload);
  }
};

TEST_P(LinksTest, NothingOutsideTheFolderIsWrittenThroughALink) {
  const LinkCase& c = GetParam();
  const fs::path root = fx.sandbox.Path();
  const fs::path link = platform::NativePath(root, Utf8ToUtf16(c.link));
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside.Path() / c.target, link);
  const auto before = Snapshot(outside.Path());

  auto run = fx.MakeRun(server.BaseUrl());
  FileList copy = list;
  copy.push_back(Sentinel());
  const bool done = DownloadFiles(*run, copy);

  EXPECT_EQ(Snapshot(outside.Path()), before);
  if (c.installs) {
    EXPECT_TRUE(done) << ::testing::PrintToString(fx.Boxes());
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(platform::NativePath(root, path)), content) << Utf16ToUtf8(path);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(Leftovers(root).empty()) << ::testing::PrintToString(Leftovers(root));
  } else {
    EXPECT_FALSE(done);
    EXPECT_EQ(fx.Boxes(), std::vector<std::string>{"Error: Cannot write through the link \"" + link.string() +
                                                   "\": the launcher writes nothing outside its folder"});
    EXPECT_TRUE(fs::is_symlink(link));  // the player's own, perhaps: left as it is
  }
}

// The kept files' names are fixed, so a link may wait there for the next large payload.
INSTANTIATE_TEST_SUITE_P(
    Links, LinksTest,
    ::testing::Values(LinkCase{"a_folder_on_the_way", "maps", "folder", false},
                      LinkCase{"a_folder_further_up", "deep", "folder", false},
                      LinkCase{"an_installed_file", "a.map", "victim", true},
                      LinkCase{"the_kept_payload", ".big.dat.kept.part", "victim", true},
                      LinkCase{"the_kept_output", ".big.dat.kept-out.part", "victim", true},
                      LinkCase{"the_kept_marks", ".big.dat.kept-marks.part", "victim", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gatehouse::test
