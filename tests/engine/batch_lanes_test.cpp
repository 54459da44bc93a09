// The payloads of a batch answer decoded side by side must leave exactly what the serial writer
// leaves for the same bytes: the same files installed, the same boxes in the same order, the same
// entry to go on with and the same partial payload for a continuation, whatever the chunking.

#include <gtest/gtest.h>

#include <functional>

#include "engine/fetching/batch_lanes.h"
#include "engine/fetching/entry_requests.h"
#include "engine/installing/payload_writer.h"
#include "engine/run/transfer.h"
#include "engine_fixture.h"
#include "fault_server.h"

namespace gatehouse::test {
namespace {

// A file's content, short enough to show when it differs.
std::string Digest(std::string_view content) {
  std::string hex;
  for (const std::uint8_t byte : Md5Of(content)) hex += "0123456789abcdef"[byte >> 4];
  return std::to_string(content.size()) + " bytes, MD5 " + hex.substr(0, 8);
}

// A block header that libbz2 refuses at once.
void Corrupt(std::string& payload) {
  for (std::size_t i = 14; i < 20; ++i) payload[i] = '\xff';
}

// What a transfer left: compared between the serial writer and the lanes.
struct TOutcome {
  bool refused = false;                 // a chunk was refused, or settling failed the request
  std::vector<std::size_t> current;     // run.current after each request
  std::vector<std::int64_t> continued;  // ContinuedBytes after each request
  std::vector<std::int64_t> received;   // run.received after each request
  int bzResult = 0;
  int mismatches = 0;
  std::vector<std::string> captions;
  std::vector<std::string> texts;  // but those of "BZ_Error" boxes, which show the chunk at hand
  std::map<std::string, std::string> files;
  std::vector<std::string> leftovers;
  std::size_t laneSettled = 0;
  std::int64_t totalBar = 0;  // what the bars and the status line show at the end
  std::int64_t fileBar = 0;
  std::u16string status;
};

struct LanesCase {
  const char* name = "";
  std::function<void(FileList&, std::vector<std::string>&)> change{};  // of the list and the payloads
  // Where the answer is cut; the rest comes by a second request. None: one whole answer.
  std::function<std::size_t(const std::vector<std::string>&)> cut{};
  std::vector<int> installed{};
  std::vector<std::string> captions{};
  bool refused = false;
  bool signatures = false;
  std::string trailing{};  // bytes after the last payload
};

struct LanesTest : ::testing::TestWithParam<LanesCase> {
  // The first payload of a transfer always goes through the serial writer (its data opens the
  // file-start report); then one of several steps of the decoders' output, and an empty file.
  std::vector<std::string> contents = {Content(1, 4000), Content(2, 60'000), "",
                                       Content(4, 3000), Content(5, 9000),   Content(6, 500)};
  FileList list;
  std::vector<std::string> payloads;

  LanesTest() {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      list.push_back(Entry(u"d\\f" + U16(std::to_string(i)), contents[i]));
      list.back().sha256 = Sha256Of(contents[i]);
      payloads.push_back(Bz2(contents[i]));
    }
    list.push_back(Sentinel());
  }

  // laneLimit: the largest payload the lanes take; the others go to the serial writer.
  TOutcome Transfer(const FileList& entries, const std::vector<std::string>& answers, std::size_t chunk,
                    bool lanes, bool signatures, std::int64_t laneLimit = TBatchLanes::LanePayloadLimit) {
    TRunFixture fx;
    fs::create_directories(fx.sandbox / "d");
    auto run = fx.MakeRun();
    FileList copy = entries;
    run->files = &copy;
    run->current = 0;
    run->received = 0;
    if (signatures) run->trustedKeys.resize(1);
    TBatchLanes batch(*run, 0, laneLimit);
    TOutcome out;
    for (const std::string& answer : answers) {
      run->requestEnd = copy.size() - 1;
      run->bzResult = BZ_OK;
      for (std::size_t at = 0; at < answer.size() && !out.refused; at += chunk) {
        std::string piece = answer.substr(at, chunk);
        const std::size_t taken = lanes ? TBatchLanes::WriteCallback(piece.data(), 1, piece.size(), &batch)
                                        : FileWriteCallback(piece.data(), 1, piece.size(), run.get());
        out.refused = taken != piece.size();
      }
      if (lanes && !batch.Settle()) out.refused = true;
      out.current.push_back(run->current);
      out.continued.push_back(ContinuedBytes(*run));
      out.received.push_back(run->received);
      if (out.refused) break;
    }
    out.bzResult = run->bzResult;
    out.mismatches = run->mismatches;
    out.laneSettled = batch.Settled();
    fx.window.ui.Drain();
    out.totalBar = fx.window.total_progress.Position();
    out.fileBar = fx.window.file_progress.Position();
    out.status = fx.window.lblStatus.Caption();
    for (const auto& box : fx.window.dialogs.Boxes()) {
      out.captions.push_back(box.caption);
      if (!box.caption.starts_with("BZ_Error")) out.texts.push_back(box.text);
    }
    // The transfer's end.
    run->payload.Discard();

    for (const auto& item : fs::recursive_directory_iterator(fx.sandbox.Path()))
      if (item.is_regular_file())
        out.files[fs::relative(item.path(), fx.sandbox.Path()).generic_string()] =
            Digest(ReadAll(item.path()));
    out.leftovers = Leftovers(fx.sandbox.Path());
    EXPECT_EQ(fx.window.ui.Violations(), 0);
    return out;
  }
};

const LanesCase Cases[] = {
    {.name = "every payload whole", .installed = {0, 1, 2, 3, 4, 5}},
    {.name = "a corrupt payload in the middle",
     .change = [](FileList&, std::vector<std::string>& p) { Corrupt(p[3]); },
     .installed = {0, 1, 2},
     .captions = {"BZ_Error: -4"},
     .refused = true},
    {.name = "a payload damaged inside its data",
     .change = [](FileList&, std::vector<std::string>& p) { p[3][p[3].size() / 2] ^= 0x55; },
     .installed = {0, 1, 2},
     .captions = {"BZ_Error: -4"},
     .refused = true},
    {.name = "a digest mismatch",
     .change = [](FileList& l, std::vector<std::string>&) { l[3].hash[0] ^= 1; },
     .installed = {0, 1, 2, 4, 5},
     .captions = {"d\\f3"}},
    {.name = "a SHA-256 mismatch with signatures on",
     .change = [](FileList& l, std::vector<std::string>&) { (*l[4].sha256)[31] ^= 1; },
     .installed = {0, 1, 2, 3, 5},
     .captions = {"d\\f4"},
     .signatures = true},
    // A payload is its stated size: a stream's end before it begins another stream.
    {.name = "payloads of several streams",
     .change =
         [](FileList& l, std::vector<std::string>& p) {
           const std::string one = Content(2, 60'000), four = Content(5, 9000);
           p[1] = Bz2(one.substr(0, 100), 1) + Bz2(one.substr(100), 9);
           p[4] = Bz2(four.substr(0, 3000)) + Bz2("") + Bz2(four.substr(3000));
           l[1].size = static_cast<std::int64_t>(p[1].size());
           l[4].size = static_cast<std::int64_t>(p[4].size());
         },
     .installed = {0, 1, 2, 3, 4, 5}},
    {.name = "a stated size that ends inside a second stream",
     .change = [](FileList& l, std::vector<std::string>&) { l[3].size += 10; },
     .installed = {0, 1, 2},
     .captions = {"Error"},
     .refused = true},
    {.name = "bytes that are not bzip2 after a stream, within the stated size",
     .change =
         [](FileList& l, std::vector<std::string>& p) {
           l[3].size += 10;
           p[3] += "0123456789";
         },
     .installed = {0, 1, 2},
     .captions = {"BZ_Error: -4"},
     .refused = true},
    {.name = "a payload running past its stated size",
     .change = [](FileList& l, std::vector<std::string>&) { l[3].size -= 10; },
     .installed = {0, 1, 2},
     .captions = {"Error"},
     .refused = true},
    {.name = "a payload decoding past its stated length",
     .change = [](FileList& l, std::vector<std::string>&) { l[4].length = 8999; },
     .installed = {0, 1, 2, 3},
     .captions = {"Error"},
     .refused = true},
    {.name = "no payload where one begins",
     .change = [](FileList&, std::vector<std::string>& p) { p[4] = "<html>Bad gateway</html>"; },
     .installed = {0, 1, 2, 3},
     .refused = true},
    {.name = "bytes after the last payload",
     .installed = {0, 1, 2, 3, 4, 5},
     .captions = {"BZ_Error: -2"},
     .refused = true,
     .trailing = "trailing"},
    {.name = "a cut inside a payload, the rest by a second request",
     .cut =
         [](const std::vector<std::string>& p) {
           return p[0].size() + p[1].size() + p[2].size() + p[3].size() + 100;
         },
     .installed = {0, 1, 2, 3, 4, 5}},
    {.name = "a cut inside the second stream of a payload, the rest by a second request",
     .change =
         [](FileList& l, std::vector<std::string>& p) {
           const std::string one = Content(2, 60'000);
           p[1] = Bz2(one.substr(0, 30'000), 1) + Bz2(one.substr(30'000), 1);
           l[1].size = static_cast<std::int64_t>(p[1].size());
         },
     .cut = [](const std::vector<std::string>& p) { return p[0].size() + p[1].size() - 50; },
     .installed = {0, 1, 2, 3, 4, 5}},
    {.name = "a cut between payloads, the rest by a second request",
     .cut = [](const std::vector<std::string>& p) { return p[0].size() + p[1].size() + p[2].size(); },
     .installed = {0, 1, 2, 3, 4, 5}},
};

TEST_P(LanesTest, LeaveWhatTheSerialWriterLeavesForAnyChunking) {
  const LanesCase& c = GetParam();
  FileList entries = list;
  std::vector<std::string> bytes = payloads;
  if (c.change) c.change(entries, bytes);
  std::string answer;
  for (const std::string& payload : bytes) answer += payload;
  answer += c.trailing;
  std::vector<std::string> answers = {answer};
  if (c.cut) {
    const std::size_t at = c.cut(bytes);
    answers = {answer.substr(0, at), answer.substr(at)};
  }
  // Small chunks, larger ones and the whole answer at once; and with the second payload too large
  // for the lanes, so that the serial writer takes it between theirs.
  const std::pair<std::size_t, std::int64_t> runs[] = {{3, TBatchLanes::LanePayloadLimit},
                                                       {97, TBatchLanes::LanePayloadLimit},
                                                       {answer.size(), TBatchLanes::LanePayloadLimit},
                                                       {97, 10'000},
                                                       {answer.size(), 10'000}};
  for (const auto& [chunk, laneLimit] : runs) {
    SCOPED_TRACE(::testing::Message() << "chunk " << chunk << ", lane limit " << laneLimit);
    const TOutcome serial = Transfer(entries, answers, chunk, false, c.signatures);
    const TOutcome lanes = Transfer(entries, answers, chunk, true, c.signatures, laneLimit);

    std::map<std::string, std::string> expected;
    for (const int i : c.installed)
      expected["d/f" + std::to_string(i)] = Digest(contents[static_cast<std::size_t>(i)]);
    EXPECT_EQ(lanes.files, expected);
    EXPECT_EQ(lanes.captions.size(), c.captions.size()) << ::testing::PrintToString(lanes.captions);
    for (std::size_t i = 0; i < std::min(lanes.captions.size(), c.captions.size()); ++i)
      EXPECT_EQ(lanes.captions[i], c.captions[i]);
    EXPECT_EQ(lanes.refused, c.refused);
    EXPECT_TRUE(lanes.leftovers.empty());

    EXPECT_EQ(lanes.files, serial.files);
    EXPECT_EQ(lanes.captions, serial.captions);
    EXPECT_EQ(lanes.texts, serial.texts);
    EXPECT_EQ(lanes.refused, serial.refused);
    EXPECT_EQ(lanes.current, serial.current);
    EXPECT_EQ(lanes.continued, serial.continued);
    EXPECT_EQ(lanes.mismatches, serial.mismatches);
    if (lanes.refused) {
      EXPECT_EQ(lanes.bzResult, serial.bzResult);
    }
    // What arrived is counted once, also after a retry's rewind; a refused chunk counts as far as
    // the serial writer counts it only where the run goes on from it (an answer that is no payload).
    if (!lanes.refused || lanes.bzResult == BZ_DATA_ERROR_MAGIC) {
      EXPECT_EQ(lanes.received, serial.received);
    }
    if (!lanes.refused) {
      EXPECT_EQ(lanes.totalBar, serial.totalBar);
      EXPECT_EQ(lanes.fileBar, serial.fileBar);
      EXPECT_EQ(lanes.status, serial.status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, LanesTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<LanesCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(LanesTest, TakeEveryPayloadButTheTransfersFirst) {
  std::string answer;
  for (const std::string& payload : payloads) answer += payload;
  for (const std::size_t chunk : {std::size_t{1}, answer.size()}) {
    const TOutcome lanes = Transfer(list, {answer}, chunk, true, true);
    EXPECT_EQ(lanes.files.size(), contents.size());
    EXPECT_EQ(lanes.laneSettled, contents.size() - 1);
  }
}

// Small payloads made by other tools, as an admin's tree may hold them: the lanes take each one,
// whatever number of streams it holds, and leave what the serial writer leaves.
TEST_F(LanesTest, TakePayloadsMadeByOtherTools) {
  const char* const tools[] = {"pbzip2 -b1 -9 -p2 -c", "lbzip2 -n 2 -c", "bzip2 -1 -c", "bzip2 -9 -c",
                               "python3 -c 'import bz2, sys; sys.stdout.buffer.write(bz2.compress("
                               "sys.stdin.buffer.read()))'"};
  FileList entries;
  std::vector<std::string> answer(1);
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < std::size(tools); ++i) {
    const std::string content = Content(static_cast<int>(i) + 10, i == 0 ? 250'000 : 20'000);
    const std::string payload = RunTool(tools[i], content);
    entries.push_back(
        Entry(u"d\\t" + U16(std::to_string(i)), content, static_cast<std::int64_t>(payload.size())));
    answer[0] += payload;
    expected["d/t" + std::to_string(i)] = Digest(content);
  }
  entries.push_back(Sentinel());
  for (const std::size_t chunk : {std::size_t{1000}, answer[0].size()}) {
    const TOutcome serial = Transfer(entries, answer, chunk, false, false);
    const TOutcome lanes = Transfer(entries, answer, chunk, true, false);
    EXPECT_EQ(serial.files, expected);
    EXPECT_EQ(lanes.files, expected);
    EXPECT_TRUE(lanes.captions.empty()) << ::testing::PrintToString(lanes.captions);
    EXPECT_EQ(lanes.laneSettled, std::size(tools) - 1);
  }
}

TEST_F(LanesTest, AStopLeavesWholeFilesInListOrderAndNoTemporary) {
  TRunFixture fx;
  fs::create_directories(fx.sandbox / "d");
  auto run = fx.MakeRun();
  run->files = &list;
  run->requestEnd = list.size() - 1;
  std::string answer;
  for (const std::string& payload : payloads) answer += payload;
  answer.resize(answer.size() - payloads.back().size() / 2);
  TBatchLanes batch(*run);
  for (std::size_t at = 0; at < answer.size(); at += 4096) {
    std::string piece = answer.substr(at, 4096);
    ASSERT_EQ(TBatchLanes::WriteCallback(piece.data(), 1, piece.size(), &batch), piece.size());
  }
  run->stop = true;
  EXPECT_TRUE(batch.Settle());
  run->payload.Discard();  // as the failed transfer does
  bool gap = false;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const fs::path file = run->PathOf(list[i].path);
    if (!fs::exists(file)) {
      gap = true;
      continue;
    }
    EXPECT_FALSE(gap) << i;
    EXPECT_EQ(ReadAll(file), contents[i]) << i;
  }
  EXPECT_TRUE(gap);
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
}

// Through a real batch request: more payloads than may be in flight at once, one of them corrupt.
TEST(LanesTransfer, NothingAfterACorruptPayloadIsInstalled) {
  TRunFixture fx;
  TFaultServer server;
  FileList entries;
  constexpr int Count = 200, Damaged = 150;
  for (int i = 0; i < Count; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string content = Content(i, 2000 + static_cast<std::size_t>(i) * 7);
    entries.push_back(Entry(U16(name), content));
    std::string payload = Bz2(content);
    if (i == Damaged) Corrupt(payload);
    server.SetPayload(name + ".bz2", payload);
  }
  entries.push_back(Sentinel());
  auto run = fx.MakeRun(server.BaseUrl());
  EXPECT_FALSE(DownloadFiles(*run, entries));
  const auto boxes = fx.Boxes();
  ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
  EXPECT_TRUE(boxes[0].starts_with(
      "BZ_Error: -4: The server's answer was not a valid bzip2 payload. Its first bytes: 42 5A 68 39"))
      << boxes[0];
  EXPECT_EQ(boxes[1], "Unable to download...: f" + std::to_string(Damaged));
  for (int i = 0; i < Count; ++i)
    EXPECT_EQ(fs::exists(fx.sandbox / ("f" + std::to_string(i))), i < Damaged) << i;
  EXPECT_TRUE(Leftovers(fx.sandbox.Path()).empty());
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(fx.window.lblStatus.Caption(), u"Could not update files");
}

}  // namespace
}  // namespace gatehouse::test
