/*
 * Runs the download side of the launcher against small HTTP servers on the loopback address and
 * looks at what lands in a sandbox folder, in the message boxes and on the status label. The first
 * tests check the address and list formats and feed header lines straight to the callback; the
 * next ones fetch a manifest. The larger part goes through DownloadFiles with a file list that
 * ends in a sentinel, while a server that can be told to misbehave records which names each
 * request asked for. Expected files are compared byte by byte, so a transfer that reports success
 * with wrong content still fails the test. The last test takes the launcher's own update through
 * FetchLauncher.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>

#include "engine/fetching/entry_requests.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "fault_server.h"
#include "scripted_server.h"

namespace gatehouse::test {
namespace {

TEST(TransferFormats, PercentEncodingAndEntryAddresses) {
  // Letters, digits and the four marks - . _ ~ stay as they are. Other bytes become a percent sign
  // and two upper-case hex digits, control bytes and bytes above 0x7f included.
  EXPECT_EQ(PercentEncode("AZaz09-._~ /;%\x01\xff"), "AZaz09-._~%20%2F%3B%25%01%FF");
  TRunFixture fx;
  // The base address already holds an encoded slash, so the result shows that it is decoded along
  // with the slashes made from the list's backslashes. The accented letter is encoded as its two
  // UTF-8 bytes, C3 A9.
  auto run = fx.MakeRun("http://127.0.0.1/game%2Fdata/");
  // Every "%2F" of the joined address becomes "/" again, as the server layout wants.
  EXPECT_EQ(EntryUrl(*run, u"maps\\caf\u00e9 1.map"),
            "http://127.0.0.1/game/data/maps/caf%C3%A9%201.map.bz2");
}

TEST(TransferFormats, CompressListMakesOneBzip2Stream) {
  const std::string list = "a\\b.txt.bz2;c.dat.bz2";
  const std::string compressed = CompressList(list, 9);
  // A bzip2 stream begins with "BZh" and the digit of its block size, so level 9 shows up as the
  // fourth byte.
  EXPECT_TRUE(compressed.starts_with("BZh9"));
  EXPECT_EQ(Bunzip2(compressed), list);
}

struct HeaderTest : ::testing::Test {
  TRunFixture fx;
  std::unique_ptr<TTestRun> run = fx.MakeRun();
  // Calls the callback the way libcurl does, with an item size of 1. libcurl goes on only if the
  // callback returns the full byte count, so a result of 0 stops the transfer.
  std::size_t Header(std::string line) { return HeaderCallback(line.data(), 1, line.size(), run.get()); }
};

TEST_F(HeaderTest, ContentLengthSetsBothBarsAndAnythingElseIsPassedOver) {
  // 15 characters of name and colon, 3 blanks, 4 digits and the line end make 24, the whole line
  // taken.
  EXPECT_EQ(Header("Content-Length:   1234\r\n"), 24u);
  EXPECT_EQ(fx.window.total_progress.Max(), 1234);
  EXPECT_EQ(fx.window.file_progress.Max(), 1234);
  // Any case of the name, as HTTP/2 and some servers write it.
  for (const char* line : {"content-length: 77\r\n", "CONTENT-LENGTH: 78\r\n"}) {
    EXPECT_EQ(Header(line), std::strlen(line)) << line;
    // The name and its colon are 15 characters long; atoi skips the blank after them and stops at
    // the carriage return.
    EXPECT_EQ(fx.window.total_progress.Max(), std::atoi(line + 15)) << line;
  }
  // Puts 1234 back after the 78 of the loop, so that the lines below are measured against a known
  // maximum.
  EXPECT_EQ(Header("Content-Length:   1234\r\n"), 24u);
  for (const char* line : {"Content-Length: abc\r\n", "Content-Length: 12abc\r\n", "Content-Length: -5\r\n",
                           "Content-Length:\r\n", "X-Content-Length: 99\r\n", "Content-Type: 77\r\n"})
    EXPECT_EQ(Header(line), std::strlen(line)) << line;
  // None of the six lines moved the bar: "12abc" is not read as 12, and a name that merely ends in
  // Content-Length does not count.
  EXPECT_EQ(fx.window.total_progress.Max(), 1234);
  // A manifest announced larger than the cap ends the fetch before its body.
  EXPECT_EQ(Header("Content-Length: 999999999999\r\n"), 0u);
}

// A server that answers every connection with the same raw bytes, for headers no library sends.
class TRawServer {
 public:
  explicit TRawServer(std::string response) : FResponse(std::move(response)) {
    // The port and the socket must be set before the thread starts, because the thread uses the
    // socket at once and BaseUrl needs the port.
    FSocket = ListenOnLoopback(FPort);
    FThread = std::thread([this] {
      for (;;) {
        const int client = ::accept(FSocket, nullptr, nullptr);
        // The way out of the loop: accept fails once the destructor has shut the socket down.
        if (client < 0) return;
        // The request is read before the answer goes out, since closing a socket with unread bytes
        // can reset the connection and lose the answer.
        ReadRequestHead(client);
        (void)!::write(client, FResponse.data(), FResponse.size());
        ::close(client);
      }
    });
  }
  // The shutdown wakes the thread out of a blocked accept, so the join can return. Destroying a
  // std::thread that was not joined would end the whole test program.
  ~TRawServer() {
    ::shutdown(FSocket, SHUT_RDWR);
    ::close(FSocket);
    FThread.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  std::string FResponse;
  int FSocket = -1;
  int FPort = 0;
  std::thread FThread;
};

TEST(ManifestFetch, CollectsTheBodyAndReportsItsSize) {
  TFaultServer server;
  const std::string manifest = "<files>" + std::string(5000, ' ') + "</files>";
  server.SetManifest(manifest);
  TRunFixture fx;
  auto run = fx.MakeRun(server.BaseUrl());
  ASSERT_TRUE(FetchManifest(*run));
  EXPECT_EQ(run->manifestText, manifest);
  // 7 characters of opening tag, 5000 blanks and 8 of closing tag. That is far below a tenth of a
  // megabyte, hence the "0.0 MB" in the caption below.
  EXPECT_EQ(fx.window.total_progress.Max(), 5015);
  EXPECT_EQ(fx.window.total_progress.Position(), 5015);
  EXPECT_EQ(fx.window.downloadStatus.Caption(), u"0.0 MB of 0.0 MB");
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST(ManifestFetch, AnOversizedManifestFailsAndAGarbledLengthIsHarmless) {
  TRunFixture fx;
  {
    // The header announces 900000000 bytes although only 8 follow.
    TRawServer server("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\nConnection: close\r\n\r\n<files/>");
    auto run = fx.MakeRun(server.BaseUrl());
    EXPECT_FALSE(FetchManifest(*run));
  }
  {
    TRawServer server("HTTP/1.1 200 OK\r\nContent-Length: lots\r\nConnection: close\r\n\r\n<files/>");
    auto run = fx.MakeRun(server.BaseUrl());
    FetchManifest(*run);  // libcurl may refuse the answer; either way the bars keep their maximum
    EXPECT_EQ(fx.window.total_progress.Max(), 100);
  }
  {
    // No length at all: the body is taken to the end of the connection, however it comes.
    TRawServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<files/>");
    auto run = fx.MakeRun(server.BaseUrl());
    ASSERT_TRUE(FetchManifest(*run));
    EXPECT_EQ(run->manifestText, "<files/>");
  }
}

// Holds a sandbox folder, a server and three views of the same game: the list to transfer, the
// content each path should end up with, and the content it had before. Add, AddLarge and Old keep
// them in step, so the checks at the end need no arguments.
struct TransferTest : ::testing::Test {
  TRunFixture fx;
  TFaultServer server;
  std::map<std::u16string, std::string> contents;  // what the server has
  std::map<std::u16string, std::string> old;       // what the folder held before
  // Kept without the closing sentinel. Each transfer works on a copy that gets one, so the list
  // can be used again and entries can still be added or changed.
  FileList list;

  // The compressed bytes by path, kept so that a test can offer the same game from a second
  // server.
  std::map<std::u16string, std::string> payloads;

  void Add(const std::u16string& path, const std::string& content) {
    list.push_back(Entry(path, content));
    contents[path] = content;
    payloads[path] = Bz2(content);
    server.SetPayload(Utf16ToUtf8(path) + ".bz2", payloads[path]);
  }
  // A payload larger than SingleFetchLimit, which travels by a request of its own.
  void AddLarge(const std::u16string& path, const std::string& head) {
    TLargePayload large = LargePayload(path, head);
    list.push_back(large.entry);
    contents[path] = std::move(large.content);
    payloads[path] = std::move(large.payload);
    server.SetPayload(Utf16ToUtf8(path) + ".bz2", payloads[path]);
  }
  // Writes the file into the sandbox and remembers its content, which lets a failed transfer be
  // checked for having left it alone.
  void Old(const std::u16string& path, const std::string& content) {
    old[path] = content;
    WriteAll(fx.sandbox.Path() / platform::NativePath({}, path), content);
  }
  // The standard game: one large payload, three small ones in folders, two with old versions.
  void StandardGame() {
    // The order matters: the list, and with it the names inside a batch, follows the order of
    // these calls.
    AddLarge(u"big.dat", Content(1, 40'000));
    Add(u"maps\\a.map", Content(2, 3000));
    Add(u"maps\\deep\\b.map", Content(3, 2000));
    Add(u"c.txt", Content(4, 1000));
    Old(u"c.txt", "old c");
    Old(u"maps\\a.map", "old a");
  }
  bool Transfer() {
    // A new run for each call, so nothing but the files on disk carries over from one transfer to
    // the next.
    auto run = fx.MakeRun(server.BaseUrl());
    FileList copy = list;
    copy.push_back(Sentinel());
    return DownloadFiles(*run, copy);
  }
  fs::path PathOf(const std::u16string& path) { return fx.sandbox.Path() / platform::NativePath({}, path); }
  // No file under its real name is partial or wrong: it is the new version, the old one, or absent.
  void ExpectNothingHalfWritten() {
    for (const auto& [path, content] : contents) {
      const fs::path file = PathOf(path);
      if (!fs::exists(file)) {
        // A path may be absent only if it had no old version. Losing an existing file counts as a
        // failure just as a partial one does.
        EXPECT_FALSE(old.contains(path)) << Utf16ToUtf8(path);
        continue;
      }
      const std::string now = ReadAll(file);
      EXPECT_TRUE(now == content || (old.contains(path) && now == old[path])) << Utf16ToUtf8(path);
    }
    EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  }
  void ExpectAllNew() {
    for (const auto& [path, content] : contents)
      EXPECT_EQ(ReadAll(PathOf(path)), content) << Utf16ToUtf8(path);
    EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  }
};

TEST_F(TransferTest, BringsTheFolderInLineWithSingleAndBatchedRequests) {
  StandardGame();
  ASSERT_TRUE(Transfer());
  ExpectAllNew();
  // The large payload travels alone and the three small ones share one request, in list order and
  // with the backslashes of the list.
  EXPECT_EQ(server.Requests(),
            (std::vector<std::vector<std::string>>{
                {"big.dat.bz2"}, {"maps\\a.map.bz2", "maps\\deep\\b.map.bz2", "c.txt.bz2"}}));
  EXPECT_TRUE(fx.Boxes().empty());
  // Tag 6 goes with a finished transfer; the failing tests below expect 3.
  EXPECT_EQ(fx.window.lblStatus.Tag(), 6);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"You may start the game");
  EXPECT_TRUE(fs::is_directory(fx.sandbox / "game"));  // the folder of run_custom
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(TransferTest, PayloadSizesDecideSingleRequestsAndBatches) {
  struct Case {
    std::vector<std::int64_t> sizes;
    std::vector<std::vector<int>> requests;  // entry numbers per request
  };
  // A payload above 9437184 bytes goes alone. Smaller ones gather until their sum passes 18874368,
  // and the entry that passes it still belongs to the batch. In the first case 5000000 + 8000000
  // stays below, 7000000 takes it to 20000000 and closes the batch, and the last 1000 bytes go out
  // by themselves.
  const Case cases[] = {
      {{10'000'000, 5'000'000, 8'000'000, 7'000'000, 1000}, {{0}, {1, 2, 3}, {4}}},
      {{9'437'185, 9'437'184, 200}, {{0}, {1, 2}}},
      {{9'437'184, 9'437'184, 200, 300}, {{0, 1, 2}, {3}}},  // a sum of exactly BatchLimit waits for more
      {{20'000'000, 10'000'000}, {{0}, {1}}},
  };
  for (const auto& c : cases) {
    TFaultServer sizes;
    FileList entries;
    std::vector<std::vector<std::string>> expected;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // The same number gives the same content in each case, so from the second case on f0 and f1
      // are already on disk in their new version. They are still expected in the requests:
      // DownloadFiles fetches what the list names.
      const std::string content = Content(static_cast<int>(i), 100);
      entries.push_back(Entry(U16("f" + std::to_string(i)), content + "x", c.sizes[i]));
      // The payload is brought to the size of the case, as the sizes alone decide the grouping.
      sizes.SetPayload("f" + std::to_string(i) + ".bz2", PaddedPayload(content, c.sizes[i]));
    }
    for (const auto& request : c.requests) {
      expected.emplace_back();
      for (int i : request) expected.back().push_back("f" + std::to_string(i) + ".bz2");
    }
    entries.push_back(Sentinel());
    auto run = fx.MakeRun(sizes.BaseUrl());
    run->player.connections = 1;  // one request after another, in the order they are sent
    ASSERT_TRUE(DownloadFiles(*run, entries));
    EXPECT_EQ(sizes.Requests(), expected);
  }
}

// download.php takes at most a mebibyte of names in one batch: a list of small files with long
// names goes out in several batches that each stay within it, in order, none left out.
TEST_F(TransferTest, BatchesStayWithinTheNameListTheServerAccepts) {
  TFaultServer many;
  FileList entries;
  std::string folder;  // as deep as a path may go: 14 folders of 250 characters
  for (char c = 'a'; c < 'a' + 14; ++c) folder += std::string(250, c) + "\\";
  // One character of content keeps the payloads tiny, so it is the names that fill a batch and not
  // the payload sizes.
  const std::string payload = Bz2("x");
  std::size_t listBytes = 0;
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "f" + std::to_string(i);
    entries.push_back(Entry(U16(path), "x"));
    many.SetPayload(path + ".bz2", payload);
    // The 5 stands for ".bz2" and one separator. The folder part has 14 * 251 = 3514 characters,
    // so the 300 names come to 1056790 bytes, slightly more than a mebibyte, and need two batches.
    listBytes += path.size() + 5;
  }
  ASSERT_GT(listBytes, BatchListLimit);
  entries.push_back(Sentinel());
  auto run = fx.MakeRun(many.BaseUrl());
  ASSERT_TRUE(CreateDirectories(*run, entries));
  ASSERT_TRUE(DownloadFiles(*run, entries));
  const auto requests = many.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Counts on across the batches, which proves both the order and that no name is missing or sent
  // twice.
  int next = 0;
  for (const auto& names : requests) {
    std::size_t bytes = 0;
    for (const std::string& name : names) {
      EXPECT_EQ(name, folder + "f" + std::to_string(next++) + ".bz2");
      bytes += name.size() + 1;
    }
    // The loop adds a separator for each name, but a list has one fewer than it has names.
    EXPECT_LE(bytes - 1, BatchListLimit);
  }
  EXPECT_EQ(next, count);
  EXPECT_EQ(ReadAll(run->PathOf(U16(folder + "f" + std::to_string(count - 1)))), "x");
}

TEST_F(TransferTest, AnEmptyListNeedsNoRequest) {
  FileList empty;
  auto run = fx.MakeRun(server.BaseUrl());
  EXPECT_TRUE(DownloadFiles(*run, empty));
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"All files are up to date");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransferTest, EveryFaultFailsCleanlyOrRecoversAndASecondTransferRepairs) {
  struct Case {
    TFault fault;
    const char* failedPath;  // the entry named by "Unable to download..."; null: the transfer recovers
    // For a transfer that recovers, 0 leaves the count unchecked. Five means the first try and
    // four more; the error page has six because the large payload came through first with one
    // request.
    int requests;
    int batchRequests;
    bool reason;  // an "Error" box says why before "Unable to download..."
  };
  const Case cases[] = {
      // The cut answers ranges with nothing more: the tries run out.
      {TFault::CutSingle, "big.dat", 5, 0, true},
      {TFault::EmptySingle, "big.dat", 5, 0, true},
      {TFault::TrailingBytes, "big.dat", 1, 0, false},  // the payload is not what was asked for
      {TFault::ErrorPage, "maps\\a.map", 6, 5, true},   // HTTP 500, four times more
      // A cut batch goes on from where it stopped, a short one with the entries it left out.
      {TFault::CutBatch, nullptr, 0, 0, false},
      {TFault::ShortBatch, nullptr, 3, 2, false},
  };
  StandardGame();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // Server and window are new for each case, so requests and boxes start from nothing, while the
    // game folder is shared by all of them.
    TFaultServer faulty;
    for (const auto& entry : list) faulty.SetPayload(Utf16ToUtf8(entry.path) + ".bz2", payloads[entry.path]);
    faulty.SetFault(c.fault);
    TRunFixture window;
    auto run = window.MakeRun(faulty.BaseUrl());
    // Points the run at the shared folder instead of the sandbox of its own window.
    run->launcherFolder = fx.sandbox.Path();
    FileList copy = list;
    copy.push_back(Sentinel());
    EXPECT_EQ(DownloadFiles(*run, copy), c.failedPath == nullptr);
    ExpectNothingHalfWritten();
    if (c.failedPath == nullptr) {
      EXPECT_TRUE(window.Boxes().empty());
      if (c.requests > 0) {
        EXPECT_EQ(faulty.Requests().size(), static_cast<std::size_t>(c.requests));
      }
      EXPECT_EQ(window.window.lblStatus.Tag(), 6);
      for (const auto& [path, content] : contents) EXPECT_EQ(ReadAll(PathOf(path)), content);
      // Puts the old versions back after a success, so the next case again has something to lose.
      for (const auto& [path, content] : old) WriteAll(PathOf(path), content);
      continue;
    }
    const auto boxes = window.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Unable to download...: " + std::string(c.failedPath));
    // Damage found while unpacking is reported with the bzip2 error code, and only the trailing
    // bytes lead to that; the other faults are failures of the request itself.
    EXPECT_EQ(boxes.front().starts_with("BZ_Error: -2: "), c.fault == TFault::TrailingBytes) << boxes.front();
    EXPECT_EQ(boxes.size() == 2 && boxes.front().starts_with("Error: "), c.reason) << boxes.front();
    EXPECT_EQ(faulty.Requests().size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(faulty.BatchRequests(), c.batchRequests);
    EXPECT_EQ(run->waited, c.requests > 1 ? 15 : 0);  // 1, 2, 4 and 8 s
    EXPECT_EQ(window.window.lblStatus.Tag(), 3);
    EXPECT_EQ(window.window.lblStatus.Caption(), u"Could not update files");
  }
  // The fixture's own server has no fault set, so this run has to mend whatever the cases above
  // left in the folder.
  ASSERT_TRUE(Transfer());
  ExpectAllNew();
}

TEST_F(TransferTest, AnErrorPageOnceIsRetriedWithoutAMessage) {
  StandardGame();
  server.SetFault(TFault::ErrorPageOnce);
  ASSERT_TRUE(Transfer());
  ExpectAllNew();
  // The batch that met the error page and its one repetition.
  EXPECT_EQ(server.BatchRequests(), 2);
  EXPECT_TRUE(fx.Boxes().empty());
}

TEST_F(TransferTest, AMismatchedPayloadIsNotInstalledAndTheTransferFails) {
  StandardGame();
  server.SetPayload("c.txt.bz2", Bz2("tampered"));
  // The entry's size is made to fit the changed payload, which is itself a sound bzip2 stream.
  // Only the hash can tell that the content is wrong.
  for (File& entry : list)
    if (entry.path == u"c.txt") entry.size = static_cast<std::int64_t>(Bz2("tampered").size());
  EXPECT_FALSE(Transfer());
  EXPECT_EQ(fx.Boxes(), std::vector<std::string>{"c.txt: Hashes mismatch!"});
  EXPECT_EQ(ReadAll(PathOf(u"c.txt")), "old c");
  // The files that shared the batch with the bad one are still installed.
  EXPECT_EQ(ReadAll(PathOf(u"maps\\deep\\b.map")), contents[u"maps\\deep\\b.map"]);
  EXPECT_EQ(fx.window.lblStatus.Tag(), 3);
  ExpectNothingHalfWritten();
}

TEST_F(TransferTest, AFolderThatCannotBeCreatedStopsBeforeAnyRequest) {
  StandardGame();
  // The folder "maps" exists already through the old a.map, so this puts a plain file exactly
  // where "deep" has to be created.
  WriteAll(fx.sandbox / "maps/deep", "a file where a folder belongs");
  EXPECT_FALSE(Transfer());
  EXPECT_EQ(fx.Boxes(), std::vector<std::string>{std::to_string(EEXIST) + ": maps\\deep"});
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Could not update files");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransferTest, AGameFolderThatCannotBeCreatedIsReportedAndTheTransferGoesOn) {
  StandardGame();
  WriteAll(fx.sandbox / "game", "a file where the game folder belongs");
  ASSERT_TRUE(Transfer());
  // Exactly one box, and the transfer still succeeds: the folder for run_custom is not needed by
  // any listed file.
  EXPECT_EQ(fx.window.dialogs.Boxes().size(), 1u);
  EXPECT_EQ(fx.Boxes()[0], ": Nie utworzono dla run_custom");
  EXPECT_EQ(fx.window.dialogs.Boxes()[0].icon, TMsgIcon::Error);
  ExpectAllNew();
}

// A configured game path that leaves the launcher's folder gets no folder out there.
TEST_F(TransferTest, AGamePathOutsideTheFolderCreatesNoFolderThere) {
  StandardGame();
  // A neighbour of the sandbox, named after it so that it does not collide with the folder of
  // another sandbox.
  const fs::path outside =
      fx.sandbox.Path().parent_path() / (fx.sandbox.Path().filename().string() + "-game");
  DownloadSettings settings = fx.Settings(server.BaseUrl());
  settings.run_custom = u"..\\" + outside.filename().u16string() + u"\\game";
  TTestRun run(settings, &fx.window.taskbar, fx.sandbox.Path());
  FileList copy = list;
  copy.push_back(Sentinel());
  const bool done = DownloadFiles(run, copy);
  // The result is noted and the folder removed before the first ASSERT, because a failing ASSERT
  // leaves the test at once and would skip the removal.
  const bool created = fs::exists(outside);
  fs::remove_all(outside);
  ASSERT_TRUE(done);
  ExpectAllNew();
  EXPECT_FALSE(created);
  EXPECT_TRUE(fx.Boxes().empty());
}

TEST_F(TransferTest, TheLauncherFetchWritesBesideTheRunningLauncher) {
  const std::string v2 = Content(7, 5000);
  server.SetPayload("Launcher.exe.bz2", Bz2(v2));
  WriteAll(fx.sandbox / "Launcher.exe", "running");
  FileList entries = {Entry(u"Launcher.exe", v2), Sentinel()};
  entries[0].once = true;
  auto run = fx.MakeRun(server.BaseUrl());
  run->curl = NewCurlHandle();
  EXPECT_EQ(FetchLauncher(*run, entries), TFetchResult::Done);
  EXPECT_EQ(ReadAll(fx.sandbox / "Launcher.exe.new"), v2);
  EXPECT_EQ(ReadAll(fx.sandbox / "Launcher.exe"), "running");
  // The two fetches below therefore start without a handle, and the mismatch shows that a payload
  // is still fetched.
  EXPECT_FALSE(run->curl);  // cleaned up after the fetch

  server.SetPayload("Launcher.exe.bz2", Bz2("tampered"));
  entries[0].size = static_cast<std::int64_t>(Bz2("tampered").size());
  // The file of the first fetch has to go, or its presence would hide whether the mismatched one
  // was installed.
  fs::remove(fx.sandbox / "Launcher.exe.new");
  EXPECT_EQ(FetchLauncher(*run, entries), TFetchResult::Mismatch);
  EXPECT_FALSE(fs::exists(fx.sandbox / "Launcher.exe.new"));

  server.SetFault(TFault::CutSingle);
  // A cut connection is told apart from a wrong hash: Failed brings the download message, Mismatch
  // means the payload arrived but was not the right one.
  EXPECT_EQ(FetchLauncher(*run, entries), TFetchResult::Failed);
  EXPECT_EQ(fx.Boxes().back(), "Unable to download...: Launcher.exe");
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

}  // namespace
}  // namespace gatehouse::test
