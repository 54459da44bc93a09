/*
 * Feeds hand-built bzip2 responses straight to FileWriteCallback and checks which files land in
 * the sandbox, where the run's counters stand and which boxes appear. The fixture holds a list of
 * entries and a parallel list of contents; Begin points the run at the list and rewinds it,
 * Response joins payloads, and Feed hands them over in chunks. The run carries its position and
 * any open target from one Feed to the next, so a second Feed without Begin acts as the next
 * request of the same transfer. Boxes pile up in the fixture's window for the whole test, whatever
 * Begin does.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/codecs/payload_stream.h"
#include "engine/installing/payload_writer.h"
#include "engine_fixture.h"

namespace gatehouse::test {
namespace {

std::string Repeated(int seed, std::size_t piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += Content(seed, piece);
  return out;
}

struct WriterTest : ::testing::Test {
  TRunFixture fx;
  std::unique_ptr<TTestRun> run = fx.MakeRun();
  // Larger than one output step, empty, small, an accepted entry between, small again.
  std::vector<std::string> contents = {Repeated(1, 5000, 30), "", Content(3, 3000), "", Content(5, 100)};
  // Built from contents, so it must stay declared after it. Both share their indices: contents[3]
  // is a placeholder for the accepted entry, and the sentinel sits at 5, the default requestEnd.
  FileList list = {Entry(u"big.dat", contents[0]),        Entry(u"sub\\empty.txt", contents[1]),
                   Entry(u"sub\\small.txt", contents[2]), Entry(u"sub\\accepted.txt", "", -1),
                   Entry(u"last.txt", contents[4]),       Sentinel()};

  void SetUp() override {
    // The entries under sub need their folder beforehand; a target whose folder is missing makes
    // the writer refuse the data.
    fs::create_directories(fx.sandbox / "sub");
    Begin();
  }
  // A new transfer of the list; the request may write every payload up to the sentinel.
  void Begin(std::size_t requestEnd = 5) {
    // The run keeps a pointer to the list, so a test may change an entry after SetUp and the
    // writer sees the change without another Begin.
    run->files = &list;
    run->current = 0;
    run->received = 0;
    // Exclusive: 1 lets the request write entry 0 alone. The box history, mismatches and bzResult
    // are not reset here.
    run->requestEnd = requestEnd;
  }
  // Index 3 is left out because an accepted entry has no bytes in the response. The empty file at
  // 1 does have some, since bzip2 of nothing is still a short stream.
  std::string Response(std::initializer_list<int> which = {0, 1, 2, 4}) {
    std::string out;
    for (int i : which) out += Bz2(contents[static_cast<std::size_t>(i)]);
    return out;
  }
  // Feeds bytes in chunks of the given size; the index of the first refused chunk, or -1.
  long Feed(std::string_view bytes, std::size_t chunk) {
    // The result is a byte offset: with chunks of 64, a refusal of the third gives 128, and one of
    // the very first gives 0. Nothing is fed after a refusal.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      std::string piece(bytes.substr(at, chunk));
      // Any count other than the chunk's own size means the writer refused it.
      if (FileWriteCallback(piece.data(), 1, piece.size(), run.get()) != piece.size())
        return static_cast<long>(at);
    }
    return -1;
  }
  // Looks up path and content by the same index, so it fits only while the list still matches
  // contents; tests that replace the list compare the files themselves.
  void ExpectInstalled(std::initializer_list<int> which) {
    for (int i : which) {
      const auto& entry = list[static_cast<std::size_t>(i)];
      EXPECT_EQ(ReadAll(run->PathOf(entry.path)), contents[static_cast<std::size_t>(i)])
          << Utf16ToUtf8(entry.path);
    }
  }
};

TEST_F(WriterTest, AnyChunkingOfTheSameResponseGivesTheSameFiles) {
  const std::string response = Response();
  // From one byte at a time, where every header and stream end is split, to the whole response at
  // once, where a single call must finish four payloads.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65537}, response.size()}) {
    SCOPED_TRACE(chunk);
    // Without this, files left by the previous chunk size would satisfy the checks of the next
    // one.
    for (const char* name : {"big.dat", "sub/empty.txt", "sub/small.txt", "last.txt"})
      fs::remove(fx.sandbox / name);
    Begin();
    ASSERT_EQ(Feed(response, chunk), -1);
    ExpectInstalled({0, 1, 2, 4});
    EXPECT_FALSE(fs::exists(fx.sandbox / "sub/accepted.txt"));  // passed over
    // The sentinel's index: the accepted entry at 3 was stepped over although no bytes came for
    // it.
    EXPECT_EQ(run->current, 5u);
    EXPECT_EQ(run->received, static_cast<std::int64_t>(response.size()));
    EXPECT_FALSE(run->payload.IsOpen());
  }
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  EXPECT_TRUE(fx.Boxes().empty());
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Downloading last.txt");
  // One response's worth, not five: the position follows the current transfer, in compressed
  // bytes.
  EXPECT_EQ(fx.window.total_progress.Position(), static_cast<std::int64_t>(response.size()));
  EXPECT_EQ(fx.window.ui.Violations(), 0);
}

TEST_F(WriterTest, NothingIsVisibleUnderTheRealNameUntilThePayloadHasEnded) {
  WriteAll(fx.sandbox / "big.dat", "old version");
  Begin(1);
  const std::string payload = Bz2(contents[0]);
  // The last ten bytes of a bzip2 stream take in its closing checksum, so the decoder cannot
  // report the end yet and the file must stay under its temporary name.
  ASSERT_EQ(Feed(payload.substr(0, payload.size() - 10), 1000), -1);
  EXPECT_EQ(ReadAll(fx.sandbox / "big.dat"), "old version");
  EXPECT_EQ(Leftovers(fx.sandbox.Path()).size(), 1u);
  ASSERT_EQ(Feed(payload.substr(payload.size() - 10), 1000), -1);  // the next request continues it
  ExpectInstalled({0});
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

TEST_F(WriterTest, APayloadEndingTheRequestLeavesTheNextRequestToOpenTheNextTarget) {
  Begin(1);  // a request for big.dat alone
  const std::string response = Response();
  const std::size_t first = Bz2(contents[0]).size();
  ASSERT_EQ(Feed(response.substr(0, first), 333), -1);
  // The next entry is already current but not opened, because requestEnd is reached.
  EXPECT_EQ(run->current, 1u);
  EXPECT_FALSE(run->payload.IsOpen());
  // Raised without Begin, so current and received carry on from the first request.
  run->requestEnd = 5;
  ASSERT_EQ(Feed(response.substr(first), 333), -1);
  ExpectInstalled({0, 1, 2, 4});
}

TEST_F(WriterTest, BytesAfterTheLastPayloadOfTheRequestAreRefused) {
  Begin(1);
  // Both payloads arrive in one chunk. The chunk is refused as a whole, yet big.dat, which ended
  // inside it, stays installed.
  EXPECT_NE(Feed(Response({0, 1}), 1 << 20), -1);
  ExpectInstalled({0});
  EXPECT_FALSE(fs::exists(fx.sandbox / "sub/empty.txt"));
  EXPECT_EQ(run->bzResult, BZ_PARAM_ERROR);
  ASSERT_EQ(fx.window.dialogs.Boxes().size(), 1u);
  EXPECT_EQ(fx.window.dialogs.Boxes()[0].caption, "BZ_Error: -2");

  Begin();  // the same past the end of the whole list
  EXPECT_NE(Feed(Response() + "trailing", 1 << 20), -1);
  ExpectInstalled({0, 1, 2, 4});
  EXPECT_EQ(fx.window.dialogs.Boxes().back().caption, "BZ_Error: -2");
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

TEST_F(WriterTest, AnAnswerThatIsNoPayloadKeepsTheEntryForARetry) {
  const std::string page = "<html><body>404 Not Found</body></html>";
  // At the very first bytes: received stays 0, so the retry starts the entry afresh.
  EXPECT_EQ(Feed(page, 1 << 20), 0);
  // The page starts with "<h" where bzip2 has "BZh". This code marks an answer that can be
  // retried, unlike other decoding errors, which abort with a box.
  EXPECT_EQ(run->bzResult, BZ_DATA_ERROR_MAGIC);
  EXPECT_EQ(run->received, 0);
  EXPECT_EQ(run->current, 0u);
  EXPECT_FALSE(fs::exists(fx.sandbox / "big.dat"));

  // After a payload in the same chunk: the ended one is installed, the next target stays open.
  const std::string first = Bz2(contents[0]);
  EXPECT_NE(Feed(first + page, 1 << 20), -1);
  ExpectInstalled({0});
  EXPECT_EQ(run->current, 1u);
  // Counts the finished payload only; the page's bytes are not added, so the retry resumes at the
  // right place.
  EXPECT_EQ(run->received, static_cast<std::int64_t>(first.size()));
  EXPECT_TRUE(run->payload.IsOpen());
  // No Begin: the retry sends entry 1 from its start into the target that is still open.
  ASSERT_EQ(Feed(Response({1, 2, 4}), 100), -1);
  ExpectInstalled({1, 2, 4});
  EXPECT_TRUE(fx.Boxes().empty());  // the retry needs no message
}

TEST_F(WriterTest, AMismatchShowsItsBoxInstallsNothingAndTheTransferGoesOn) {
  WriteAll(fx.sandbox / "sub/small.txt", "old small");
  // One flipped bit in the expected hash: the payload decodes without error and only the
  // comparison fails. Such a mismatch is counted and shown, but the chunk is still accepted.
  list[2].hash[0] ^= 1;
  ASSERT_EQ(Feed(Response(), 4096), -1);
  EXPECT_EQ(fx.Boxes(), std::vector<std::string>{"sub\\small.txt: Hashes mismatch!"});
  EXPECT_EQ(fx.window.dialogs.Boxes()[0].icon, TMsgIcon::Error);
  EXPECT_EQ(ReadAll(fx.sandbox / "sub/small.txt"), "old small");
  ExpectInstalled({0, 1, 4});
  EXPECT_EQ(run->mismatches, 1);
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

TEST_F(WriterTest, ACorruptPayloadAbortsWithABoxThatShowsNoBinary) {
  WriteAll(fx.sandbox / "big.dat", "old version");
  std::string response = Response();
  // Offset 100 is well past the stream's header, so the magic is recognised and the failure comes
  // from the damaged data.
  for (std::size_t i = 100; i < 140; ++i) response[i] = static_cast<char>(i % 32);  // control bytes
  EXPECT_NE(Feed(response, response.size()), -1);
  EXPECT_LT(run->bzResult, 0);
  EXPECT_NE(run->bzResult, BZ_DATA_ERROR_MAGIC);
  ASSERT_EQ(fx.window.dialogs.Boxes().size(), 1u);
  const auto box = fx.window.dialogs.Boxes()[0];
  EXPECT_EQ(box.caption, "BZ_Error: " + std::to_string(run->bzResult));
  EXPECT_EQ(box.icon, TMsgIcon::None);
  EXPECT_EQ(
      box.text,
      "The server's answer was not a valid bzip2 payload. Its first bytes: "
      "42 5A 68 39 31 41 59 26 53 59 " +
          [&] {
            std::string hex;
            // The box shows sixteen bytes. The first ten, bzip2's header and block mark, are
            // spelled out above; these six depend on the content. The cast keeps bytes from 80 up
            // from being sign-extended, and the buffer holds two digits, a space and the
            // terminator.
            for (std::size_t i = 10; i < 16; ++i) {
              char byte[4];
              std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(response[i]));
              hex += byte;
            }
            return hex;
          }() +
          "...");
  EXPECT_EQ(ReadAll(fx.sandbox / "big.dat"), "old version");
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  EXPECT_FALSE(run->payload.IsOpen());
}

// An answer the writer refuses is shown as text only where it reads as text, a few lines of it.
TEST_F(WriterTest, ARefusedAnswerIsShownAsTextOnlyWhenItIsText) {
  std::string lines;
  for (int i = 1; i <= 9; ++i) lines += "line " + std::to_string(i) + "\n";
  // Two literals need care: "abc\x85" is split from "def" because d, e and f would be read as more
  // hex digits, and the binary answer gives its length because it begins with a zero byte.
  const struct {
    const char* name;
    std::string answer;
    std::string shown;
  } cases[] = {
      {"an error page", "<html>\r\n<h1>502 Bad Gateway</h1>\r\n</html>\n",
       "<html>\r\n<h1>502 Bad Gateway</h1>\r\n</html>\n"},
      {"UTF-8", "Datei \xE2\x80\x9Egame.pak\xE2\x80\x9C fehlt",
       "Datei \xE2\x80\x9Egame.pak\xE2\x80\x9C fehlt"},
      {"Latin-1", "Fichier introuvable: \xE9t\xE9", "Fichier introuvable: \xC3\xA9t\xC3\xA9"},
      {"many lines", lines, "line 1\nline 2\nline 3\nline 4\nline 5..."},
      {"a C1 control",
       "abc\x85"
       "def",
       "The server's answer was not a valid bzip2 payload. Its first bytes: 61 62 63 85 64 65 66"},
      {"binary", std::string("\0\x01\x02PK", 5),
       "The server's answer was not a valid bzip2 payload. Its first bytes: 00 01 02 50 4B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    // Completes the list first, so that any further bytes are refused with a box. At the start of
    // an entry the same page would be taken for a retry and shown nowhere.
    ASSERT_EQ(Feed(Response(), 1 << 20), -1);
    EXPECT_EQ(Feed(c.answer, 1 << 20), 0);  // bytes after the last payload
    ASSERT_FALSE(fx.window.dialogs.Boxes().empty());
    EXPECT_EQ(fx.window.dialogs.Boxes().back().caption, "BZ_Error: -2");
    EXPECT_EQ(fx.window.dialogs.Boxes().back().text, c.shown);
  }
}

// A payload is its stated size, whatever number of bzip2 streams it holds.
TEST_F(WriterTest, APayloadOfSeveralStreamsIsOneFile) {
  // Cuts content at the given offsets and compresses the pieces separately. The cuts 1000, 1000
  // and 100'000 give four streams of 1000, 0, 99'000 and 50'000 bytes.
  const auto streams = [](const std::string& content, std::initializer_list<std::size_t> cuts) {
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      out += Bz2(content.substr(from, cut - from), from == 0 ? 1 : 9);
      from = cut;
    }
    return out + Bz2(content.substr(from));
  };
  const std::string big = streams(contents[0], {1000, 1000, 100'000});  // an empty stream among them
  const std::string small = streams(contents[2], {1500});
  // The stated size decides where a payload ends, so it must cover all the joined streams;
  // otherwise the writer would take the later ones for something else.
  list[0].size = static_cast<std::int64_t>(big.size());
  list[2].size = static_cast<std::int64_t>(small.size());
  const std::string response = big + Bz2(contents[1]) + small + Bz2(contents[4]);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}, response.size()}) {
    SCOPED_TRACE(chunk);
    Begin();
    ASSERT_EQ(Feed(response, chunk), -1);
    ExpectInstalled({0, 1, 2, 4});
    EXPECT_EQ(run->current, 5u);
    EXPECT_EQ(fx.window.total_progress.Position(), static_cast<std::int64_t>(response.size()));
  }
  EXPECT_TRUE(fx.Boxes().empty());

  // Not bzip2 after a stream within the size, and a size that ends inside a stream: corrupt.
  const std::string garbage = Bz2(contents[0].substr(0, 1000)) + "<html>";
  const struct {
    const char* name;
    std::string payload;
    std::int64_t size;
    std::string caption;
  } bad[] = {
      {"not bzip2 after a stream", garbage + Bz2(contents[0].substr(1000)),
       static_cast<std::int64_t>(big.size()), "BZ_Error: -4"},
      {"the size ends inside a stream", big, static_cast<std::int64_t>(big.size()) - 100, "Error"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    WriteAll(fx.sandbox / "big.dat", "old version");
    list[0].size = c.size;
    Begin(1);
    EXPECT_NE(Feed(c.payload, 4096), -1);
    EXPECT_EQ(fx.window.dialogs.Boxes().back().caption, c.caption);
    EXPECT_EQ(ReadAll(fx.sandbox / "big.dat"), "old version");
    EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  }
}

TEST_F(WriterTest, APayloadPastItsStatedSizeOrLengthIsAbortedAtOnce) {
  // 64 MiB of zeros are a few hundred bytes of bzip2: only the stated length stops them.
  const std::string zeros(64u << 20, '\0');
  struct Case {
    const char* name;
    std::string content;
    std::int64_t sizeCut;  // bytes of payload the manifest leaves out
    std::int64_t length;   // the file's length as stated; -1 none
    bool installed;
  };
  const Case cases[] = {
      {"payload longer than its size", contents[0], 100, -1, false},
      {"decodes past its length", zeros, 0, 4096, false},
      {"length one short", contents[2], 0, 2999, false},
      {"exact size and length", contents[2], 0, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t boxesBefore = fx.window.dialogs.Boxes().size();
    WriteAll(fx.sandbox / "big.dat", "old version");
    list = {Entry(u"big.dat", c.content), Sentinel()};
    list[0].size -= c.sizeCut;
    list[0].length = c.length;
    Begin(1);
    // Small chunks let the refusal come early, so the bound on Decoded below means something.
    const long refused = Feed(Bz2(c.content), 64);
    EXPECT_EQ(refused == -1, c.installed);
    EXPECT_EQ(ReadAll(fx.sandbox / "big.dat"), c.installed ? c.content : "old version");
    EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
    EXPECT_FALSE(run->payload.IsOpen());
    if (!c.installed) {
      // At most one sink piece past the stated length may be decoded, a tiny part of the 64 MiB.
      // With no length stated, max turns -1 into 0.
      EXPECT_LE(run->payload.Decoded(), std::max<std::int64_t>(c.length, 0) + TPayloadStream::MaxSinkPiece);
      ASSERT_EQ(fx.window.dialogs.Boxes().size(), boxesBefore + 1);
      EXPECT_NE(fx.window.dialogs.Boxes().back().text.find("\"big.dat\""), std::string::npos);
    }
  }
}

TEST_F(WriterTest, TheLaunchersOwnNameGetsNewOnlyAsTheFirstEntry) {
  const std::string v2 = Content(8, 500), v3 = Content(9, 500);
  // The same name twice: index 0 goes to Launcher.exe.new and leaves the running file alone, while
  // index 1 replaces Launcher.exe itself.
  list = {Entry(u"Launcher.exe", v2), Entry(u"Launcher.exe", v3), Sentinel()};
  WriteAll(fx.sandbox / "Launcher.exe", "running");
  Begin(2);
  ASSERT_EQ(Feed(Bz2(v2) + Bz2(v3), 64), -1);
  EXPECT_EQ(ReadAll(fx.sandbox / "Launcher.exe.new"), v2);
  EXPECT_EQ(ReadAll(fx.sandbox / "Launcher.exe"), v3);
}

TEST_F(WriterTest, AReplacedFileKeepsItsPermissions) {
  WriteAll(fx.sandbox / "last.txt", "old");
  // 0750 has execute bits, which an ordinary new file lacks, so the check fails if the replacement
  // does not take over the old file's mode.
  fs::permissions(fx.sandbox / "last.txt", fs::perms(0750));
  ASSERT_EQ(Feed(Response(), 4096), -1);
  ExpectInstalled({4});
  EXPECT_EQ(fs::status(fx.sandbox / "last.txt").permissions(), fs::perms(0750));
}

TEST_F(WriterTest, AFirstTargetThatCannotBeCreatedAbortsQuietly) {
  list[0].path = u"missing\\big.dat";
  // Refused at offset 0: the target is opened before any payload byte is used, and the writer does
  // not create the missing folder.
  EXPECT_EQ(Feed(Response(), 4096), 0);
  EXPECT_TRUE(fx.Boxes().empty());
}

}  // namespace
}  // namespace gatehouse::test
