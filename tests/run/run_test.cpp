// The update run's steps, driven through the recording fake window against an in-process server.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/manifest_format.h"
#include "engine/base/stored_state.h"
#include "engine/engine_fixture.h"
#include "engine/fault_server.h"
#include "engine/payload/kept_payload.h"
#include "engine/run/downloader_thread.h"
#include "engine/run/self_replace.h"
#include "support/servers.h"

// fsync as this test binary's code calls it: the real call, with the path of each file it flushes
// noted, so that a test can tell which files were on the disk before their rename.
namespace {
// Guards synced, since a flush may come from a run's thread while the test's own thread clears or
// reads the list.
std::mutex syncedLock;
std::vector<std::string> synced;
}  // namespace

// Defined in the executable with C linkage and the library's signature, so calls to fsync by name
// from this binary land here instead of in the C library.
extern "C" int fsync(int fd) {
  char path[4096];
  // The link in /proc names the file as it is called at this moment, so a file flushed before its
  // rename is noted under its temporary name. readlink adds no terminating null, which is why the
  // length is carried along.
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  // A failed lookup only leaves out the note; the flush below still takes place and its result
  // still reaches the caller.
  if (length > 0) {
    const std::lock_guard lock(syncedLock);
    synced.emplace_back(path, static_cast<std::size_t>(length));
  }
  // The system call is made directly because calling fsync here would come back to this very
  // function without end. On failure syscall also returns -1 and sets errno, so callers see the
  // usual contract.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace gatehouse::test {
namespace {

// The application as the run sees it. The title turns up as the caption of the box that an
// interrupted run shows, and Terminate only sets a flag, so that the test process lives on and can
// check whether a run asked for its end.
class TTestApplication : public TApplicationPort {
 public:
  std::u16string Title() const override { return u"Gatehouse"; }
  std::vector<std::string> RelaunchArguments() const override { return {}; }
  void Terminate() override { terminated = true; }
  std::atomic<bool> terminated{false};
};

// A run whose waits before retries pass at once; their seconds are added up.
class TQuickRetryRun : public TDownloaderThread {
 public:
  using TDownloaderThread::TDownloaderThread;
  // Skips the sleep but keeps the answer: false once a stop was requested, so a run ends between
  // tries as it would with real waits. Division drops fractions of a second, so 1500 ms would add
  // 1.
  bool Pause(std::chrono::milliseconds delay) const override {
    waited += delay.count() / 1000;
    return !StopRequested();
  }
  // Mutable because Pause is const, and atomic because the run's thread adds to it while the
  // test's thread reads it.
  mutable std::atomic<std::int64_t> waited{0};
};

// One file of a published update. The content is the plain text as it should lie on the disk;
// Publish compresses it for the server.
struct TPayload {
  std::string path;  // as in the manifest, backslashes
  std::string content;
};

// The size is that of the payload of served (by default, of content).
std::string EntryXml(const std::string& element, const std::string& path, std::string_view content,
                     std::string_view served = {}) {
  // The hash is that of the plain content, the size that of the compressed data. Passing served
  // therefore makes an entry whose size agrees with the download while its hash does not, which
  // leaves the digest as the only thing that can give a wrong payload away.
  return "<" + element + " path=\"" + path + "\" hash=\"" + DigestToHex(Md5Of(content)) + "\" size=\"" +
         std::to_string(Bz2(served.empty() ? content : served).size()) + "\"/>";
}

// Sets up one game folder, server and window for a test. Members are initialized in the order they
// are declared, so fx must stay ahead of root, and root ahead of dataDat. A run receives pointers
// or references to stored, the window and app, so it must not outlive the fixture; the tests keep
// it as a local variable.
struct RunTest : ::testing::Test {
  TRunFixture fx;
  TFaultServer server;
  TTestApplication app;
  std::int64_t stored = 0;
  fs::path root = fx.sandbox.Path();
  fs::path dataDat = root / "game" / "data.dat";

  // A manifest of the payloads, which the server also serves; header first, then an optional self.
  void Publish(const std::string& timestampAttribute, const std::vector<TPayload>& payloads,
               const std::string& self = {}) {
    std::string xml = "<update><header" + timestampAttribute + "/>" + self;
    for (const TPayload& p : payloads) {
      xml += EntryXml("file", p.path, p.content);
      // The server knows a payload by its manifest path, backslashes included, with .bz2 added. A
      // test can call SetPayload again after Publish to serve something other than what the
      // manifest promises.
      server.SetPayload(p.path + ".bz2", Bz2(p.content));
    }
    server.SetManifest(xml + "</update>");
  }

  std::unique_ptr<TQuickRetryRun> MakeRun(bool fullCheck = false, bool backup = false,
                                          const std::string& url = {}) {
    DownloadSettings settings = fx.Settings(url.empty() ? server.BaseUrl() : url);
    settings.full_check = fullCheck;
    settings.make_backup = backup;
    // The run works on stored through its address: a test sets it beforehand to choose between a
    // newer and an unchanged manifest, and reads it afterwards to see whether the timestamp was
    // taken over.
    auto run = std::make_unique<TQuickRetryRun>(&stored, &fx.window.taskbar, settings, app, root);
    run->launcherName = u"Launcher.exe";
    run->launcherPath = root / "Launcher.exe";
    // Puts a launcher on the disk at the path the run is told is its own.
    WriteAll(run->launcherPath, "the running launcher");
    return run;
  }

  void RunToEnd(TDownloaderThread& run) {
    run.Start();
    run.WaitFor();
    // Drained only after the run's thread has ended, so nothing more can be queued by it and the
    // checks that follow see the window's final state.
    fx.window.ui.Drain();
    EXPECT_EQ(fx.window.ui.Violations(), 0);
  }

  // Checks what the window shows after a run that came to its regular end, whether it succeeded or
  // not. Buttons, bars and labels are the same in each case; only the status tag tells the ends
  // apart: 3 after a failure, 6 after files were fetched, 7 when nothing needed fetching and 8
  // after a termination. A run stopped by an error box leaves the buttons disabled and does not
  // fit this check.
  void ExpectEndState(int statusTag) {
    auto& w = fx.window;
    EXPECT_EQ(w.lblStatus.Tag(), statusTag);
    EXPECT_TRUE(w.StartBtn.Enabled());
    EXPECT_TRUE(w.FullCheckBtn.Enabled());
    EXPECT_EQ(w.total_progress.Position(), 1);
    EXPECT_EQ(w.total_progress.Max(), 1);
    EXPECT_EQ(w.file_progress.Position(), 1);
    EXPECT_FALSE(w.downloadStatus.Visible());
    EXPECT_FALSE(w.speedStatus.Visible());
  }

  // Fetching the manifest does not count here: a run that reads it and then needs no file is
  // expected to give 0.
  std::size_t PayloadRequests() const { return server.Requests().size(); }
};

// The second path has a folder in it, so runs must turn the manifest's backslash into a real
// subfolder: sub\b.txt is expected at sub/b.txt.
const std::vector<TPayload> kGame = {{"a.txt", "alpha"}, {"sub\\b.txt", "bravo"}};

TEST_F(RunTest, NewerManifestEmptiesBackupFetchesAllAndStoresTheTimestamp) {
  fx.window.InstallTaskbar();
  WriteAll(root / "backup" / "old" / "saved.txt", "an earlier backup");
  // The timestamp is hexadecimal: 1F is 31, above the 0 in stored, which makes this manifest
  // newer.
  Publish(" timestamp=\"1F\"", kGame);
  auto run = MakeRun(false, true);
  RunToEnd(*run);

  ExpectEndState(6);
  EXPECT_EQ(run->Outcome(), TRunOutcome::Completed);
  EXPECT_EQ(ReadAll(root / "a.txt"), "alpha");
  EXPECT_EQ(ReadAll(root / "sub" / "b.txt"), "bravo");
  EXPECT_TRUE(fs::is_directory(root / "backup"));
  EXPECT_TRUE(fs::is_empty(root / "backup"));
  // data.dat holds the timestamp as eight bytes, lowest first: 0x1F, then seven zeros. The
  // explicit length is needed because a string built from the literal alone would end at its first
  // null.
  EXPECT_EQ(ReadAll(dataDat), std::string("\x1F\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(stored, 0x1F);
  const auto events = fx.window.log.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::count(events.begin(), events.end(), "taskbar.state=0"), 1);  // no progress at the end
  EXPECT_TRUE(fx.window.dialogs.Boxes().empty()) << ::testing::PrintToString(fx.Boxes());
}

// Links in the game folder lead nothing out of it: emptying backup removes the links in it, never
// what they point at, and a game folder that is a link gets neither files nor data.dat.
TEST_F(RunTest, LinksInTheFolderLeadNothingOutOfIt) {
  // A second sandbox stands for the user's other folders, so whatever a run wrongly follows or
  // deletes shows up there.
  TSandbox outside;
  WriteAll(outside.Path() / "saves" / "slot1.sav", "a save");
  WriteAll(outside.Path() / "notes.txt", "notes");
  WriteAll(outside.Path() / "game" / "game.exe", "the game");
  fs::create_directories(root / "backup" / "old");
  // Three shapes of link are laid out: to a folder directly in backup, to the same folder one
  // level deeper, and to a single file. Deleting recursively through one of the folder links would
  // take slot1.sav with it.
  fs::create_directory_symlink(outside.Path() / "saves", root / "backup" / "saves");
  fs::create_directory_symlink(outside.Path() / "saves", root / "backup" / "old" / "saves");
  fs::create_symlink(outside.Path() / "notes.txt", root / "backup" / "notes.txt");
  // The folder for data.dat is itself a link, so storing the timestamp would write outside root.
  // The run must refuse this and end with status 3, leaving stored at 0.
  fs::create_directory_symlink(outside.Path() / "game", root / "game");
  Publish(" timestamp=\"1F\"", kGame);
  auto run = MakeRun(false, true);
  RunToEnd(*run);

  ExpectEndState(3);
  EXPECT_EQ(ReadAll(outside.Path() / "saves" / "slot1.sav"), "a save");
  EXPECT_EQ(ReadAll(outside.Path() / "notes.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(root / "backup"));
  EXPECT_TRUE(fs::is_empty(root / "backup"));
  // Counts the entries of the linked folder: game.exe alone, so neither data.dat nor a temporary
  // file was left there.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path() / "game"), fs::directory_iterator()), 1);
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(fx.Boxes(),
            std::vector<std::string>{"Error: Cannot write through the link \"" + (root / "game").string() +
                                     "\": the launcher writes nothing outside its folder"});
}

TEST_F(RunTest, UnchangedManifestChecksAsAskedAndNeverWritesTheTimestamp) {
  struct Case {
    bool fullCheck;
    const char* damagedAfter;  // quick checks only existence of a plain entry
  };
  for (const Case c : {Case{false, "damaged"}, Case{true, "alpha"}}) {
    SCOPED_TRACE(c.fullCheck ? "full" : "quick");
    // With sub gone, b.txt is missing in both rounds. Each run thus has something to fetch and
    // ends with tag 6 instead of 7, whichever way a.txt is judged.
    fs::remove_all(root / "sub");
    // Starting without data.dat makes a write visible: if the file exists after the run, the run
    // stored a timestamp it already had.
    fs::remove(dataDat);
    stored = 0x1F;
    WriteAll(root / "a.txt", "damaged");
    WriteAll(root / "backup" / "keep.txt", "kept");
    Publish(" timestamp=\"1F\"", kGame);
    // A full check asked for by the user leaves the backup folder alone even with the switch on.
    auto run = MakeRun(c.fullCheck, !c.fullCheck);
    RunToEnd(*run);

    ExpectEndState(6);
    EXPECT_EQ(ReadAll(root / "a.txt"), c.damagedAfter);
    EXPECT_EQ(ReadAll(root / "sub" / "b.txt"), "bravo");
    EXPECT_EQ(ReadAll(root / "backup" / "keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(dataDat));
    EXPECT_EQ(stored, 0x1F);
  }
}

TEST_F(RunTest, NothingToFetchEndsUpToDate) {
  Publish(" timestamp=\"1F\"", {});
  auto run = MakeRun();
  RunToEnd(*run);
  ExpectEndState(7);
  EXPECT_EQ(PayloadRequests(), 0u);
  EXPECT_EQ(stored, 0x1F);  // a newer manifest with nothing to fetch is complete too
}

TEST_F(RunTest, FailedTransferKeepsTheStoredTimestamp) {
  Publish(" timestamp=\"1F\"", kGame);
  // Replaces the payload after the manifest was built, so the entry still carries the hash of
  // "bravo" while the server hands out "not bravo". The run must not install the file, nor store
  // the timestamp, since that would make the next run take the list as already applied.
  server.SetPayload("sub\\b.txt.bz2", Bz2("not bravo"));
  auto run = MakeRun();
  RunToEnd(*run);

  ExpectEndState(3);
  EXPECT_FALSE(fs::exists(root / "sub" / "b.txt"));
  EXPECT_FALSE(fs::exists(dataDat));
  EXPECT_EQ(stored, 0);
}

// A repair run (the stored list, a file missing) flushes each file it installs before the rename,
// since a quick check of the next run would trust an empty file that a power loss left under the
// real name. A run that stores a newer list's timestamp flushes once at its end instead: until
// then the next run checks in full.
TEST_F(RunTest, OnlyARunThatKeepsTheStoredTimestampFlushesEachFileItInstalls) {
  Publish(" timestamp=\"1F\"", kGame);
  for (const bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer" : "repair");
    fs::remove_all(root / "sub");
    WriteAll(root / "a.txt", "alpha");
    // Equal to the manifest's 0x1F this is a repair of the missing b.txt; with 0 the same manifest
    // counts as newer.
    stored = newer ? 0 : 0x1F;
    {
      // Held only for the clearing. If it were still held during RunToEnd, a flush on the run's
      // thread would wait for it while this thread waited for the run, and neither would go on.
      const std::lock_guard lock(syncedLock);
      synced.clear();
    }
    auto run = MakeRun();
    RunToEnd(*run);
    ExpectEndState(6);
    EXPECT_EQ(ReadAll(root / "sub" / "b.txt"), "bravo");
    const std::lock_guard lock(syncedLock);
    // A file is flushed under its temporary name, which begins with a dot and the final name.
    // Counting by this prefix leaves out other files the run flushes, so a repair gives exactly 1
    // and a newer list 0.
    const std::string temporary = (root / "sub" / ".b.txt.").string();
    EXPECT_EQ(std::count_if(synced.begin(), synced.end(),
                            [&](const std::string& path) { return path.starts_with(temporary); }),
              newer ? 0 : 1)
        << ::testing::PrintToString(synced);
  }
}

// Each run sweeps its folder for what runs cut short left, even where no entry lies any more and
// when nothing needs fetching.
TEST_F(RunTest, LeftoversGoEvenWhenEverythingIsUpToDate) {
  Publish(" timestamp=\"1F\"", kGame);
  WriteAll(root / "a.txt", "alpha");
  WriteAll(root / "sub" / "b.txt", "bravo");
  stored = 0x1F;
  // Neither this file nor the next belongs to an entry of the manifest, so a check that goes entry
  // by entry would never come across them; they go only if the folder itself is searched.
  const fs::path kept = KeptPath(root / "old" / "gone.pak");
  const fs::path temporary = root / ".Launcher.exe.new.4194305.0.1.part";  // of a process long gone
  WriteAll(kept, "x");
  WriteAll(temporary, "x");
  auto run = MakeRun();
  RunToEnd(*run);
  ExpectEndState(7);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(RunTest, UnreachableServerShowsAnEmptyBoxAndEnds) {
  WriteAll(dataDat, "12345678");
  // Nothing is expected to listen on the free port, so each connection attempt fails without a
  // server having to be stopped first.
  auto run = MakeRun(false, false, "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
  RunToEnd(*run);

  ExpectEndState(3);
  // Why first, after four more tries; then the box of the failed update list, with no entry.
  const auto boxes = fx.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].starts_with("Error: " + Utf16ToUtf8(run->update_url) + "files.xml: ")) << boxes[0];
  EXPECT_EQ(boxes[1], "Unable to download...: ");
  // The waits double from one second, one before each of the four further tries: 15 seconds in
  // all, which Pause adds up without sleeping.
  EXPECT_EQ(run->waited, 1 + 2 + 4 + 8);
  EXPECT_EQ(ReadAll(dataDat), "12345678");
}

TEST_F(RunTest, TerminationBeforeTheCheckSkipsCheckingAndFetching) {
  Publish(" timestamp=\"1F\"", kGame);
  auto run = MakeRun();
  // Requested before RunToEnd starts the thread, so the request must survive the start. The run
  // still brings the window to its regular end state, with a tag of its own.
  run->Terminate();
  RunToEnd(*run);

  ExpectEndState(8);
  EXPECT_EQ(PayloadRequests(), 0u);
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(dataDat));
}

TEST_F(RunTest, ErrorsEndTheRunAtOnceWithTheirTextAndAFullStop) {
  struct Case {
    const char* name;
    std::string timestamp;
    bool blockDataDat;
    std::string text;  // empty: only the full stop is checked
  };
  // The message quotes the attribute behind a 0x prefix: a missing one gives '0x', and 12G gives
  // '0x12G'. The text for data.dat depends on the system, so that case leaves it empty.
  const Case cases[] = {
      {"no timestamp", "", false, "'0x' is not a valid integer value."},
      {"not hexadecimal", " timestamp=\"12G\"", false, "'0x12G' is not a valid integer value."},
      {"data.dat cannot be written", " timestamp=\"1F\"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    // A folder that is not empty stands where data.dat belongs, so the file can neither be opened
    // for writing nor be put there by a rename.
    if (c.blockDataDat) fs::create_directories(dataDat / "in-the-way");
    Publish(c.timestamp, kGame);
    // A fresh window for each case, so that boxes and button states of the case before are not
    // counted again.
    TRunFixture local;
    DownloadSettings settings = local.Settings(server.BaseUrl());
    TDownloaderThread run(&stored, &local.window.taskbar, settings, app, root);
    run.launcherPath = root / "missing-launcher";
    run.Start();
    run.WaitFor();
    local.window.ui.Drain();

    // These errors break the run off instead of bringing it to its regular end, which is also why
    // the buttons stay disabled below.
    EXPECT_EQ(run.Outcome(), TRunOutcome::Interrupted);
    const auto boxes = local.window.dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(local.Boxes());
    EXPECT_EQ(boxes[0].caption, "Gatehouse");
    EXPECT_EQ(boxes[0].icon, TMsgIcon::Error);
    if (!c.text.empty()) {
      EXPECT_EQ(boxes[0].text, c.text);
    }
    EXPECT_TRUE(boxes[0].text.ends_with("."));
    EXPECT_FALSE(local.window.StartBtn.Enabled());
    EXPECT_FALSE(local.window.FullCheckBtn.Enabled());
    // Holds for the blocked data.dat too: although its timestamp reads well, stored does not
    // change when the file cannot be written.
    EXPECT_EQ(stored, 0);
  }
}

TEST_F(RunTest, UnsafeOrCutManifestIsRejectedWholeBeforeAnythingIsFetched) {
  // The first entry is sound, so a run that fetched entries as it read them would request a.txt
  // before it met the bad part.
  const std::string head = "<update><header timestamp=\"1F\"/>" + EntryXml("file", "a.txt", "alpha");
  // Lacks only the closing tag. Served as it is, every entry reads well and nothing but the
  // missing end shows the cut; with 20 characters less, the cut falls inside the last entry.
  const std::string whole = head + EntryXml("file", "b.txt", "bravo") + EntryXml("file", "c.txt", "charlie");
  struct Case {
    const char* name;
    std::string manifest;
    std::string boxNames;  // found in the box's text
  };
  const Case cases[] = {
      {"unsafe path", head + EntryXml("file", "..\\outside.txt", "evil") + "</update>", "..\\outside.txt"},
      {"a name Windows cannot make", head + EntryXml("file", "data\\aux.txt", "device") + "</update>",
       "data\\aux.txt"},
      // Three entries served without the last lines and the closing tag.
      {"cut", whole.substr(0, whole.size() - 20), ""},
      {"cut after an entry", whole, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRunFixture local;
    TFaultServer srv;
    srv.SetManifest(c.manifest);
    // The payloads are on offer, so an empty request list comes from the rejection and not from a
    // lack of files.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      srv.SetPayload(std::string(name) + ".bz2", Bz2(name));
    TSandbox folder;
    WriteAll(folder / "game" / "data.dat", "12345678");
    std::int64_t timestamp = 0;
    TDownloaderThread run(&timestamp, &local.window.taskbar, local.Settings(srv.BaseUrl()), app,
                          folder.Path());
    run.launcherPath = folder / "missing-launcher";
    run.Start();
    run.WaitFor();
    local.window.ui.Drain();

    EXPECT_EQ(run.Outcome(), TRunOutcome::Completed);
    EXPECT_EQ(local.window.lblStatus.Tag(), 3);
    const auto boxes = local.window.dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(local.Boxes());
    EXPECT_EQ(boxes[0].caption, "Error in XML file!");
    // An empty boxNames is found at position 0 of any text, so the cut manifests are checked by
    // caption alone.
    EXPECT_NE(boxes[0].text.find(c.boxNames), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(srv.Requests().empty());
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_EQ(ReadAll(folder / "game" / "data.dat"), "12345678");
    EXPECT_EQ(timestamp, 0);
  }
}

TEST(LauncherDiffers, OnlyTheDigestCountsAndCaseIsFolded) {
  TSandbox sandbox;
  TFakeWindow window;
  const fs::path launcher = sandbox / "Launcher.exe";
  WriteAll(launcher, "launcher bytes");
  const std::string hex = DigestToHex(Md5Of("launcher bytes"));
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    fs::path file;
    std::string hash;
    std::int64_t size;
    bool differs;
  };
  // "launcher bytes" is 14 bytes long, so the first two cases match in size as well. For the
  // missing file, 32 zero digits equal the digest that stands in for it, and any other hash
  // differs.
  const Case cases[] = {
      {launcher, hex, 14, false},
      {launcher, upper, 14, false},
      {launcher, hex, 999, false},  // another size alone is no new launcher
      {launcher, DigestToHex(Md5Of("other")), 14, true},
      {sandbox / "gone", std::string(32, '0'), 0, false},  // unreadable counts as 16 zero bytes
      {sandbox / "gone", hex, 14, true},
  };
  for (const Case& c : cases) {
    // The hash is folded to lower case before it enters the entry, so the upper-case case reaches
    // LauncherDiffers in the same form as the lower-case one.
    LauncherEntry entry{"Launcher.exe", FoldToLowerAscii(c.hash), c.size};
    EXPECT_EQ(LauncherDiffers(c.file, entry, &window.dialogs), c.differs) << c.file << " " << c.hash;
  }
}

TEST_F(RunTest, LauncherReplacementThatCannotGoAheadEndsTheRunWithoutAScript) {
  struct Case {
    const char* name;
    std::string path;
    std::string served;  // empty: nothing served
    std::string box;     // "caption: text" of the first box
  };
  const Case cases[] = {
      {"name unsafe for a script", "it's.exe", "new launcher", "Error: "},
      {"the script's own name", "update.sh", "new launcher", "Error: "},
      {"name not UTF-8", "Launch\xFF", "new launcher", "Error: "},
      {"not on the server", "Launcher.exe", "", "Error: The server answered "},
      {"digest mismatch", "Launcher.exe", "tampered", "Launcher.exe: Hashes mismatch!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRunFixture local;
    TFaultServer srv;
    // The self entry carries the hash of "new launcher", which the old one on the disk does not
    // match, so each case sets out to replace it. For the tampered payload the size is that of the
    // served data, leaving only the hash to fail.
    srv.SetManifest("<update><header timestamp=\"1F\"/>" +
                    EntryXml("self", c.path, "new launcher", c.served) + EntryXml("file", "a.txt", "alpha") +
                    "</update>");
    srv.SetPayload("a.txt.bz2", Bz2("alpha"));
    if (!c.served.empty()) srv.SetPayload(c.path + ".bz2", Bz2(c.served));
    TSandbox folder;
    std::int64_t timestamp = 0;
    TDownloaderThread run(&timestamp, &local.window.taskbar, local.Settings(srv.BaseUrl()), app,
                          folder.Path());
    run.launcherName = u"Launcher.exe";
    run.launcherPath = folder / "Launcher.exe";
    WriteAll(run.launcherPath, "old launcher");
    run.Start();
    run.WaitFor();
    local.window.ui.Drain();

    EXPECT_EQ(run.Outcome(), TRunOutcome::Completed);
    // app is shared by the cases and its flag is never reset, so a termination in one would also
    // fail the later ones.
    EXPECT_FALSE(app.terminated);
    const auto boxes = local.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes[0].starts_with(c.box)) << boxes[0];
    EXPECT_EQ(local.window.lblStatus.Tag(), 3);
    EXPECT_TRUE(local.window.StartBtn.Enabled());
    EXPECT_EQ(ReadAll(run.launcherPath), "old launcher");
    EXPECT_FALSE(fs::exists(folder / "update.sh"));
    EXPECT_FALSE(fs::exists(folder / "Launcher.exe.new"));
    EXPECT_FALSE(fs::exists(folder / "a.txt"));  // the files are not checked after a replacement attempt
    EXPECT_FALSE(fs::exists(folder / "game" / "data.dat"));
    // Exactly this prefix marks the three cases with a bad name. They must be refused before the
    // server is asked for anything, whereas the other two fail only after a request.
    if (c.box == "Error: ") {
      EXPECT_TRUE(srv.Requests().empty());
    }
  }
}

TEST_F(RunTest, AfterAFailedReplacementTheRunSaysWhyAndUpdatesTheFilesItself) {
  Publish(" timestamp=\"1F\"", kGame, EntryXml("self", "Launcher.exe", "new launcher"));
  // The new launcher is on offer and still differs from the one on the disk, so its absence from
  // the requests shows that the reported failure keeps the run from trying the replacement again.
  server.SetPayload("Launcher.exe.bz2", Bz2("new launcher"));
  DownloadSettings settings = fx.Settings(server.BaseUrl());
  settings.replace_failure = u"mv: Read-only file system";
  TDownloaderThread run(&stored, &fx.window.taskbar, settings, app, root);
  run.launcherName = u"Launcher.exe";
  run.launcherPath = root / "Launcher.exe";
  WriteAll(run.launcherPath, "old launcher");
  RunToEnd(run);

  ExpectEndState(6);
  EXPECT_FALSE(app.terminated);
  const auto boxes = fx.window.dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(fx.Boxes());
  EXPECT_NE(boxes[0].text.find("mv: Read-only file system"), std::string::npos) << boxes[0].text;
  EXPECT_FALSE(fs::exists(root / "update.sh"));
  EXPECT_FALSE(fs::exists(root / "Launcher.exe.new"));
  EXPECT_EQ(ReadAll(run.launcherPath), "old launcher");
  EXPECT_EQ(ReadAll(root / "a.txt"), "alpha");
  for (const auto& request : server.Requests()) EXPECT_NE(request.front(), "Launcher.exe.bz2");
}

// Writes message boxes where a death test can see them.
class TStderrDialogs : public TDialogs {
 public:
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon) override {
    // A death test runs its statement in a child process whose memory is lost at the exit;
    // standard error is what EXPECT_EXIT matches against its pattern.
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  }
};

TEST(DownloaderThreadDeathTest, AddressWithoutFinalSlashEndsTheProcessWithStatus1) {
  // This style starts the test binary anew for the child instead of going on from a plain fork,
  // which would carry over only the calling thread and perhaps locks held by others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* url : {"", "http://127.0.0.1/updates"}) {
    SCOPED_TRACE(url);
    // Only the constructor runs, with no Start, so the process must end while the run is being
    // created. An empty address lacks the slash too and is refused in the same way.
    EXPECT_EXIT(
        {
          TStderrDialogs dialogs;
          TTestApplication app;
          std::int64_t stored = 0;
          TTaskbarHolder none;
          DownloadSettings settings;
          settings.update_url = U16(url);
          settings.dialogs = &dialogs;
          TDownloaderThread run(&stored, &none, settings, app, fs::temp_directory_path());
        },
        ::testing::ExitedWithCode(1),
        "Error: Address is not ending with \"/\"! \\(Did you use ConfigSmith\\?\\)");
  }
}

// Further addresses serve when the one before fails: for the manifest, and for payloads in
// mid-run once the address in use has failed after its retries.
TEST_F(RunTest, MirrorsServeWhenTheAddressBeforeFails) {
  struct Case {
    const char* name;
    std::string primary;  // empty: no server there
    TFault primaryFault;
    std::string primaryManifest;
    std::int64_t waited;
  };
  const std::string good = "<update><header timestamp=\"1F\"/>" + EntryXml("file", "a.txt", "alpha") +
                           EntryXml("file", "sub\\b.txt", "bravo") + "</update>";
  // Waiting only helps where a server may recover. A dead primary, or one that fails on payloads,
  // costs the full 15 seconds before the mirror is used; a manifest that arrives but has no
  // timestamp sends the run on at once, with 0.
  const Case cases[] = {
      {"primary down", "", TFault::None, "", 1 + 2 + 4 + 8},
      {"primary's manifest does not read", "up", TFault::None, "<update><header/></update>", 0},
      {"primary fails in mid-run", "up", TFault::ErrorPage, good, 1 + 2 + 4 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFaultServer primary, mirror;
    primary.SetManifest(c.primaryManifest);
    primary.SetFault(c.primaryFault);
    for (TFaultServer* s : {&primary, &mirror}) {
      s->SetPayload("a.txt.bz2", Bz2("alpha"));
      s->SetPayload("sub\\b.txt.bz2", Bz2("bravo"));
    }
    // The mirror has the same manifest and payloads in every case, so the final files and
    // timestamp are the same whichever step failed at the primary.
    mirror.SetManifest(good);
    TRunFixture local;
    TSandbox folder;
    std::int64_t timestamp = 0;
    const std::string primaryUrl = c.primary.empty()
                                       ? "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"
                                       : primary.BaseUrl();
    TQuickRetryRun run(&timestamp, &local.window.taskbar, local.Settings(primaryUrl), app, folder.Path());
    run.launcherName = u"Launcher.exe";
    run.launcherPath = folder / "Launcher.exe";
    run.mirrors = {U16(mirror.BaseUrl())};
    run.Start();
    run.WaitFor();
    local.window.ui.Drain();
    // Changing to a mirror is silent: failures of the primary bring up no box as long as a later
    // address serves.
    EXPECT_TRUE(local.Boxes().empty()) << ::testing::PrintToString(local.Boxes());
    EXPECT_EQ(local.window.lblStatus.Tag(), 6);
    EXPECT_EQ(ReadAll(folder / "a.txt"), "alpha");
    EXPECT_EQ(ReadAll(folder / "sub" / "b.txt"), "bravo");
    EXPECT_EQ(timestamp, 0x1F);
    EXPECT_EQ(run.waited, c.waited);
    // Both files must come from the mirror in one batch, also when the change happens in mid-run.
    EXPECT_EQ(mirror.BatchRequests(), 1);
  }
}

}  // namespace
}  // namespace gatehouse::test
