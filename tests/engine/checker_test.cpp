#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "engine/codecs/md5_lanes.h"
#include "engine/installing/checker.h"
#include "engine_fixture.h"

namespace gatehouse::test {
namespace {

struct CheckerTest : ::testing::Test {
  TRunFixture fx;
  std::unique_ptr<TTestRun> run = fx.MakeRun();

  File Make(const std::u16string& path, bool critical, bool once, std::int64_t size = 10) {
    File f = Entry(path, "wanted", size);
    f.critical = critical;
    f.once = once;
    return f;
  }
  static std::vector<std::string> Paths(const FileList& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.IsSentinel() ? "<sentinel>" : Utf16ToUtf8(f.path));
    return out;
  }
};

TEST_F(CheckerTest, QuickAndFullChecksKeepWhatTheirRulesSay) {
  struct Case {
    const char* name;
    bool critical, once;
    const char* content;  // nullptr: missing
    bool keptQuick, keptFull;
  };
  const Case cases[] = {
      {"once_differs", false, true, "other", false, false},
      {"once_critical_differs", true, true, "other", false, false},
      {"once_missing", false, true, nullptr, true, true},
      {"critical_matches", true, false, "wanted", false, false},
      {"critical_differs", true, false, "other", true, true},
      {"plain_matches", false, false, "wanted", false, false},
      {"plain_differs", false, false, "other", false, true},
      {"plain_missing", false, false, nullptr, true, true},
  };
  for (const bool full : {false, true}) {
    FileList list;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
      list.push_back(Make(U16(std::string("d\\") + c.name), c.critical, c.once));
      if (c.content != nullptr) WriteAll(fx.sandbox / "d" / c.name, c.content);
      if (full ? c.keptFull : c.keptQuick) expected.push_back(std::string("d\\") + c.name);
    }
    CheckFiles(*run, list, full, 2);
    auto kept = Paths(list);
    ASSERT_EQ(kept.back(), "<sentinel>");
    kept.pop_back();
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected) << (full ? "full" : "quick");
    EXPECT_EQ(run->totalSize, static_cast<std::int64_t>(10 * expected.size()));
  }
  EXPECT_TRUE(fx.Boxes().empty());
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(CheckerTest, AStatedLengthThatTheFileDoesNotHaveFailsTheDigestCheck) {
  // Every file holds its entry's bytes unless said otherwise; only the stated length differs.
  struct Case {
    const char* name;
    const char* listed;   // the entry's digest is of these bytes
    const char* content;  // on disk
    std::int64_t length;
    bool critical, once;
    bool keptQuick, keptFull;
  };
  const Case cases[] = {
      {"longer_than_stated", "wanted", "wanted", 5, true, false, true, true},
      {"shorter_than_stated", "wanted", "wanted", 7, false, false, false, true},
      {"stated_empty", "x", "x", 0, true, false, true, true},
      {"empty_as_stated", "", "", 0, true, false, false, false},
      {"as_stated", "wanted", "wanted", 6, true, false, false, false},
      {"as_stated_other_bytes", "wanted", "wanteX", 6, true, false, true, true},
      {"once_other_length", "wanted", "wanted", 9, false, true, false, false},
  };
  for (const bool full : {false, true}) {
    FileList list;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
      File entry = Make(U16(std::string("l\\") + c.name), c.critical, c.once);
      entry.hash = Md5Of(c.listed);
      entry.length = c.length;
      list.push_back(entry);
      WriteAll(fx.sandbox / "l" / c.name, c.content);
      if (full ? c.keptFull : c.keptQuick) expected.push_back(std::string("l\\") + c.name);
    }
    CheckFiles(*run, list, full, 2);
    auto kept = Paths(list);
    if (!kept.empty()) kept.pop_back();  // the sentinel
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected) << (full ? "full" : "quick");
  }
  EXPECT_TRUE(fx.Boxes().empty());
}

TEST_F(CheckerTest, AFileOfAnotherLengthIsNotOpened) {
  // A file that no one may open for reading, not even root: the kernel's write-only switch. Its
  // size reads as 0; when the list states that, the checker opens it and shows why it could not.
  const fs::path lockedFile = "/proc/sys/vm/drop_caches";
  if (!fs::exists(lockedFile)) GTEST_SKIP() << "no " << lockedFile;
  run->launcherFolder = "/";
  for (const std::int64_t length : {1, 0}) {
    File entry = Make(u"proc\\sys\\vm\\drop_caches", true, false);
    entry.length = length;
    FileList list = {entry};
    CheckFiles(*run, list, false, 1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"proc\\sys\\vm\\drop_caches", "<sentinel>"}));
    EXPECT_EQ(fx.Boxes(),
              length == 0 ? std::vector<std::string>{std::to_string(EACCES) + ": proc\\sys\\vm\\drop_caches"}
                          : std::vector<std::string>{})
        << "length " << length;
  }
}

TEST_F(CheckerTest, CriticalEntriesComeFirstAndTheReportsFrameTheCheck) {
  FileList list = {Make(u"N1", false, false, 1), Make(u"C1", true, false, 20), Make(u"N2", false, false, 300),
                   Make(u"C2", true, false, 4000)};
  CheckFiles(*run, list, false, 1);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"C1", "C2", "N2", "N1", "<sentinel>"}));
  EXPECT_EQ(run->totalSize, 4321);
  EXPECT_EQ(fx.window.lblStatus.Tag(), 1);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"");  // the check-end report
  EXPECT_EQ(fx.window.total_progress.Max(), 4);
  EXPECT_TRUE(fx.window.log.Contains("lblStatus.caption=Checking files"));
}

TEST_F(CheckerTest, AnEmptyListStaysEmpty) {
  FileList list;
  CheckFiles(*run, list, true);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(run->totalSize, 0);
  EXPECT_EQ(fx.window.total_progress.Max(), 0);
}

TEST_F(CheckerTest, AnAcceptedEntryInTheManifestEndsTheCheckThere) {
  WriteAll(fx.sandbox / "a", "wanted");
  WriteAll(fx.sandbox / "b", "wanted");
  FileList list = {Make(u"a", false, false, 5), Make(u"x", false, false, -1), Make(u"b", false, false, 7)};
  CheckFiles(*run, list, true, 2);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"b", "<sentinel>"}));  // b was never looked at
  EXPECT_EQ(run->totalSize, 7);
}

TEST_F(CheckerTest, AFileThatCannotBeOpenedIsShownAndKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteAll(fx.sandbox / "locked.dat", "wanted");
  fs::permissions(fx.sandbox / "locked.dat", fs::perms::none);
  FileList list = {Make(u"locked.dat", true, false)};
  CheckFiles(*run, list, false, 1);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"locked.dat", "<sentinel>"}));
  EXPECT_EQ(fx.Boxes(), std::vector<std::string>{std::to_string(EACCES) + ": locked.dat"});
}

TEST_F(CheckerTest, AFileThatCannotBeReadToItsEndIsKept) {
  // A file whose reads fail, even for root.
  run->launcherFolder = "/";
  FileList list = {Make(u"proc\\self\\mem", true, false)};
  CheckFiles(*run, list, false, 1);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"proc\\self\\mem", "<sentinel>"}));
}

TEST(FileMD5Test, DigestsWholeFilesAndReportsOnesThatCannotBeOpened) {
  TSandbox sandbox;
  TEventLog log;
  TFakeDialogs dialogs(log);
  const std::string big = Content(1, 200'000);  // several pieces
  WriteAll(sandbox / "abc", "abc");
  WriteAll(sandbox / "big", big);
  Md5Digest digest{};
  ASSERT_TRUE(FileMD5(sandbox / "abc", digest, &dialogs));
  EXPECT_EQ(digest, (Md5Digest{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28,
                               0xe1, 0x7f, 0x72}));
  ASSERT_TRUE(FileMD5(sandbox / "big", digest, &dialogs));
  EXPECT_EQ(digest, Md5Of(big));
  EXPECT_FALSE(FileMD5(sandbox / "none", digest, &dialogs, u"game\\none"));
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].text, "game\\none");
  EXPECT_EQ(dialogs.Boxes()[0].caption, std::to_string(ENOENT));
  EXPECT_EQ(dialogs.Boxes()[0].icon, TMsgIcon::None);
}

// Lengths around MD5's padding boundaries and the reader's piece size.
const std::size_t EdgeLengths[] = {0,   1,   55,   56,    63,    64,    65,     119,
                                   120, 128, 1000, 65535, 65536, 65537, 200'000};

// A message digested in an MD5 lane, from the call joins on or once the lane's message before it
// has left.
struct TLaneMessage {
  std::size_t lane;
  std::size_t joins;
  std::string bytes;
};

// Digests messages in lanes fed side by side, as the checker feeds them: each call runs the blocks
// that every lane still busy has (at most maxBlocks), and a lane leaves once its message and
// padding are in.
std::vector<Md5Digest> LaneDigests(const std::vector<TLaneMessage>& messages, std::size_t width,
                                   std::size_t maxBlocks = SIZE_MAX) {
  Md5LaneState state;
  std::vector<std::vector<std::uint8_t>> padded;
  for (const auto& message : messages) {
    const std::string& m = message.bytes;
    const std::size_t whole = m.size() / Md5BlockSize * Md5BlockSize;
    std::vector<std::uint8_t> bytes(whole + Md5PadMax);
    std::memcpy(bytes.data(), m.data(), m.size());
    bytes.resize(whole + Md5Pad(bytes.data() + whole, m.size()));
    padded.push_back(std::move(bytes));
  }
  // Lanes not taking part must be readable for as many blocks: the longest message's buffer is.
  const auto longest = std::max_element(padded.begin(), padded.end(),
                                        [](const auto& a, const auto& b) { return a.size() < b.size(); });
  constexpr std::size_t Idle = SIZE_MAX;
  std::array<std::size_t, Md5LaneCount> busy;  // the message in each lane
  busy.fill(Idle);
  std::vector<std::size_t> done(messages.size(), 0);
  std::vector<bool> started(messages.size(), false);
  std::vector<Md5Digest> digests(messages.size());
  std::size_t finished = 0;
  for (std::size_t call = 0; finished < messages.size(); ++call) {
    for (std::size_t k = 0; k < messages.size(); ++k) {
      const std::size_t lane = messages[k].lane;
      if (started[k] || messages[k].joins > call || busy[lane] != Idle) continue;
      started[k] = true;
      busy[lane] = k;
      Md5LaneStart(state, lane);
    }
    std::uint32_t active = 0;
    std::size_t blocks = maxBlocks;
    std::array<const std::uint8_t*, Md5LaneCount> data;
    data.fill(longest->data());
    for (std::size_t lane = 0; lane < Md5LaneCount; ++lane) {
      if (busy[lane] == Idle) continue;
      const std::size_t k = busy[lane];
      active |= 1u << lane;
      data[lane] = padded[k].data() + done[k];
      blocks = std::min(blocks, (padded[k].size() - done[k]) / Md5BlockSize);
    }
    if (active == 0) continue;
    Md5LanesCompressWidth(width, state, data, active, blocks);
    for (std::size_t lane = 0; lane < Md5LaneCount; ++lane) {
      if (busy[lane] == Idle) continue;
      const std::size_t k = busy[lane];
      done[k] += blocks * Md5BlockSize;
      if (done[k] < padded[k].size()) continue;
      digests[k] = Md5LaneDigest(state, lane);
      busy[lane] = Idle;
      ++finished;
    }
  }
  return digests;
}

TEST(Md5LanesTest, EveryWidthDigestsAsOpenSslDoes) {
  struct Set {
    const char* name;
    std::vector<TLaneMessage> messages;
    std::size_t maxBlocks;
  };
  std::vector<Set> sets;
  // Sixteen messages of different lengths: a full group, then fewer as the short ones end, down
  // to the longest alone.
  sets.push_back({"sixteen", {}, SIZE_MAX});
  for (std::size_t i = 0; i < Md5LaneCount; ++i) {
    sets.back().messages.push_back(
        {i, 0,
         Content(static_cast<int>(i), EdgeLengths[i % std::size(EdgeLengths)] + i / std::size(EdgeLengths))});
  }
  // Two beside each other, then one alone.
  sets.push_back({"two", {{0, 0, Content(1, 65537)}, {1, 0, Content(2, 3)}}, SIZE_MAX});
  // Lengths around the padding's boundaries, each alone in a lane of the last group, one after
  // another.
  sets.push_back({"alone", {}, SIZE_MAX});
  for (const std::size_t length : {0, 55, 56, 63, 64, 65, 120, (1 << 20) + 3})
    sets.back().messages.push_back({13, 0, Content(static_cast<int>(length), length)});
  // A long message that runs alone, then beside one more, then among enough for a vector group
  // (lanes 4 to 6, and 2 and 9 left to a pair of chains across groups), then down to alone again,
  // while short ones come and go.
  sets.push_back({"joining",
                  {{2, 0, Content(1, (1 << 20) + 3)},
                   {9, 10, Content(2, 200'000)},
                   {4, 20, Content(3, 100'000)},
                   {5, 20, Content(4, 65'537)},
                   {6, 20, Content(5, 120'000)},
                   {15, 40, Content(6, 5000)},
                   {0, 100, Content(7, 64)},
                   {0, 150, Content(8, 1000)},
                   {9, 160, Content(9, 56)}},
                  64});
  ASSERT_FALSE(Md5LaneWidths().empty());
  for (const std::size_t width : Md5LaneWidths()) {
    for (const Set& set : sets) {
      const auto digests = LaneDigests(set.messages, width, set.maxBlocks);
      for (std::size_t k = 0; k < set.messages.size(); ++k) {
        EXPECT_EQ(digests[k], Md5Of(set.messages[k].bytes))
            << "width " << width << ", " << set.name << ", lane " << set.messages[k].lane << ", "
            << set.messages[k].bytes.size() << " bytes";
      }
    }
  }
}

TEST_F(CheckerTest, AFullCheckOfManyFilesKeepsExactlyTheChangedOnes) {
  // Files around block and piece boundaries, more than one checker digests at once; every other
  // one differs from its entry in its last byte only. With signatures checked, SHA-256 must match
  // too: one file matches its MD5 but not its SHA-256.
  for (const bool signatures : {false, true}) {
    for (const unsigned workers : {1u, 2u}) {
      FileList list;
      std::vector<std::string> expected;
      for (int n = 0; n < 48; ++n) {
        const std::string name = "f" + std::to_string(n) + (signatures ? "s" : "") + std::to_string(workers);
        const std::string content = Content(n, EdgeLengths[n % std::size(EdgeLengths)]);
        File entry = Entry(U16(name), content, n + 1);
        TSha256 sha;
        Sha256Digest sha256{};
        ASSERT_TRUE(sha.Start() && sha.Update(content.data(), content.size()) && sha.Finish(sha256));
        entry.sha256 = sha256;
        std::string onDisk = content;
        if (n % 2 == 1 && !onDisk.empty()) {
          onDisk.back() ^= 1;
          expected.push_back(name);
        } else if (n == 4 && signatures) {
          entry.sha256->front() ^= 1;
          expected.push_back(name);
        }
        WriteAll(fx.sandbox / name, onDisk);
        list.push_back(entry);
      }
      run->trustedKeys.resize(signatures ? 1 : 0);
      CheckFiles(*run, list, true, workers);
      auto kept = Paths(list);
      if (!kept.empty()) kept.pop_back();  // the sentinel
      std::sort(kept.begin(), kept.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(kept, expected) << workers << " workers" << (signatures ? ", signatures" : "");
    }
  }
  EXPECT_TRUE(fx.Boxes().empty());
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(CheckerTest, PositionReportsStillQueuedWhenACheckerIsDestroyedAreDiscarded) {
  FileList list = {Sentinel()};
  std::int32_t index = 0;
  std::mutex mutex;
  std::promise<void> release;
  std::promise<void> blocked;
  // Keep the UI thread busy so that the checker's report stays queued.
  auto busy = std::async(std::launch::async, [&] {
    fx.window.ui.Synchronize([&] {
      blocked.set_value();
      release.get_future().wait();
    });
  });
  blocked.get_future().wait();
  {
    TCheckerThread checker(false, list, &index, mutex, &fx.window.total_progress, *run);
    checker.WaitFor();
  }
  release.set_value();
  busy.get();
  fx.window.ui.Drain();
  EXPECT_FALSE(fx.window.log.Contains("total_progress.position=0"));
}

}  // namespace
}  // namespace gatehouse::test
