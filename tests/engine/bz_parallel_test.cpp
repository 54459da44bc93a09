#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <ranges>
#include <string>

#include "engine/codecs/bz_parallel.h"
#include "engine/codecs/bz_stream.h"
#include "engine_fixture.h"

namespace gatehouse::test {
namespace {

struct TDecoded {
  int result = BZ_OK;  // BZ_STREAM_END, BZ_OK for a stream cut short, or the error
  std::string output;
  std::size_t taken = 0;
};

// What libbz2 alone makes of the bytes, fed at once as the payload writer does.
TDecoded Serial(std::string_view bytes) {
  TDecoded d;
  TBzDecompressor bz;
  d.result = bz.Start();
  bz.SetInput(bytes.data(), static_cast<unsigned>(bytes.size()));
  std::string buffer(1 << 16, '\0');
  while (d.result == BZ_OK) {
    unsigned produced = 0;
    d.result = bz.Step(buffer.data(), static_cast<unsigned>(buffer.size()), produced);
    d.output.append(buffer.data(), produced);
    if (d.result == BZ_OK && produced == 0 && bz.PendingInput() == 0) break;
  }
  d.taken = static_cast<std::size_t>(bz.TotalIn());
  return d;
}

// The bytes fed in chunks of the given size, then Finish when the stream has not ended. As a
// payload (wholePayload), every byte is for the stream or for another one after it.
TDecoded Parallel(std::string_view bytes, std::size_t chunk = 64 << 10, unsigned threads = 2,
                  bool wholePayload = false, std::uint64_t* repeatedBits = nullptr) {
  TDecoded d;
  TBzParallelDecoder decoder(
      [&](const char* data, std::size_t size) {
        d.output.append(data, size);
        return true;
      },
      threads);
  for (std::size_t at = 0; at < bytes.size() && d.result == BZ_OK; at += chunk) {
    std::size_t taken = 0;
    std::string_view piece = bytes.substr(at, chunk);
    d.result = decoder.Feed(piece.data(), piece.size(), taken);
    d.taken += taken;
    while (wholePayload && d.result == BZ_STREAM_END && taken < piece.size()) {
      decoder.NextStream();
      piece.remove_prefix(taken);
      d.result = decoder.Feed(piece.data(), piece.size(), taken);
      d.taken += taken;
    }
    if (wholePayload && d.result == BZ_STREAM_END && at + chunk < bytes.size()) {
      decoder.NextStream();
      d.result = BZ_OK;
    }
    if (d.result == BZ_OK) {
      EXPECT_EQ(taken, piece.size());
    }
  }
  if (d.result == BZ_OK) d.result = decoder.Finish();
  EXPECT_EQ(decoder.TotalIn(), static_cast<std::int64_t>(d.taken));
  if (repeatedBits != nullptr) *repeatedBits = decoder.RepeatedBits();
  return d;
}

// Words from a small vocabulary: compresses about 3:1, like game data.
std::string Text(std::size_t size, unsigned seed) {
  static const char* const Words[] = {"castle ", "sword ", "of ", "the ",  "dragon\n", "gold ",
                                      "quest ",  "level ", "42 ", "mana ", "{x: 7} ",  "shield "};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += Words[random() % std::size(Words)];
  out.resize(size);
  return out;
}

std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Long runs of varying lengths and bytes: each block of them decodes to many times its size.
std::string Runs(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out.append(1000 + random() % 200000, static_cast<char>(random() % 4));
  out.resize(size);
  return out;
}

std::string FlipBit(std::string bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
  return bytes;
}

struct ToolCase {
  const char* name;
  const char* command;
  std::string (*content)(std::size_t, unsigned);
  std::size_t size;
};

class BzParallelTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(BzParallelTools, DecodesMultiBlockStreamsByteForByte) {
  const ToolCase& c = GetParam();
  const std::string content = c.content(c.size, 7);
  const std::string packed = RunTool(c.command, content);
  ASSERT_GT(Occurrences(packed, BzBlockMagic).size(), 2u) << "want several blocks";
  for (const unsigned threads : {1u, 3u}) {
    const TDecoded d = Parallel(packed, 100000, threads);
    EXPECT_EQ(d.result, BZ_STREAM_END) << threads;
    EXPECT_EQ(d.taken, packed.size());
    EXPECT_TRUE(d.output == content) << "threads " << threads << ": " << d.output.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, BzParallelTools,
    ::testing::Values(ToolCase{"bzip2_1_text", "bzip2 -1 -c", Text, 1500000},
                      ToolCase{"bzip2_9_text", "bzip2 -9 -c", Text, 3000000},
                      ToolCase{"lbzip2_text", "lbzip2 -9 -n 2 -c", Text, 3000000},
                      ToolCase{"lbzip2_1_random", "lbzip2 -1 -n 2 -c", Random, 500000},
                      ToolCase{"bzip2_9_random", "bzip2 -9 -c", Random, 2000000},
                      ToolCase{"bzip2_1_runs", "bzip2 -1 -c", Runs, 30000000},
                      // One byte: each block of 900k holds 45 MB, far past what a block may buffer.
                      ToolCase{"bzip2_9_one_byte", "bzip2 -9 -c",
                               [](std::size_t size, unsigned) { return std::string(size, 'z'); }, 100000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BzParallel, AnyChunkingGivesTheSameOutput) {
  const std::string content = Text(450000, 3);
  const std::string packed = Bz2(content, 1);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, packed.size()}) {
    const TDecoded d = Parallel(packed, chunk);
    EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
    EXPECT_TRUE(d.output == content) << chunk;
  }
}

TEST(BzParallel, TakesTheStreamUpToItsLastByteOnly) {
  const std::string first = Bz2(Text(250000, 1), 1), second = Bz2("next payload");
  for (const std::string& head : {first, Bz2(""), Bz2("one block")}) {
    const TDecoded d = Parallel(head + second, 5000);
    EXPECT_EQ(d.result, BZ_STREAM_END);
    EXPECT_EQ(d.taken, head.size());
    EXPECT_EQ(d.output, Serial(head).output);
  }
  // An ended decoder takes nothing more; Reset makes it ready for the next stream.
  std::string out;
  TBzParallelDecoder decoder(
      [&](const char* data, std::size_t size) { return out.append(data, size), true; });
  std::size_t taken = 0;
  const std::string both = Bz2("a") + second;
  EXPECT_EQ(decoder.Feed(both.data(), both.size(), taken), BZ_STREAM_END);
  EXPECT_EQ(decoder.Feed(both.data() + taken, both.size() - taken, taken), BZ_STREAM_END);
  EXPECT_EQ(taken, 0u);
  decoder.Reset();
  EXPECT_EQ(decoder.Feed(second.data(), second.size(), taken), BZ_STREAM_END);
  EXPECT_EQ(out, "anext payload");
}

// Every class of position in a stream of three blocks, damaged and cut: the same result as libbz2
// alone (the output may stop earlier: a block is handed on only once it is checked).
TEST(BzParallel, DamagedOrCutStreamsFailAsTheSerialDecoderDoes) {
  const std::string packed = Bz2(Text(250000, 5), 1);
  const auto blocks = Occurrences(packed, BzBlockMagic);
  const auto ends = Occurrences(packed, BzEndMagic);
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(ends.size(), 1u);
  const std::size_t end = ends[0];
  const std::vector<std::pair<const char*, std::size_t>> bits = {
      {"header B", 0},
      {"header level", 3 * 8 + 2},
      {"first marker", blocks[0] + 5},
      {"first CRC", blocks[0] + 48 + 3},
      {"first data", blocks[0] + 48 + 32 + 2000},
      {"second marker", blocks[1] + 20},
      {"second CRC", blocks[1] + 48 + 31},
      {"second data", (blocks[1] + blocks[2]) / 2},
      {"last data", blocks[2] + 48 + 32 + 500},
      {"end marker", end + 1},
      {"combined CRC", end + 48 + 9},
  };
  for (const auto& [name, bit] : bits) {
    const std::string damaged = FlipBit(packed, bit);
    const TDecoded serial = Serial(damaged), parallel = Parallel(damaged, 3000);
    EXPECT_NE(serial.result, BZ_STREAM_END) << name;
    EXPECT_EQ(parallel.result, serial.result) << "damaged " << name;
    EXPECT_EQ(serial.output.compare(0, parallel.output.size(), parallel.output), 0) << name;

    const std::string cut = packed.substr(0, bit / 8 + 1);
    EXPECT_EQ(Parallel(cut, 3000).result, Serial(cut).result) << "cut in " << name;
  }
  // Cut after a damaged block: its CRC fails although the stream never ends.
  const std::string damagedCut = FlipBit(packed, blocks[1] + 3000).substr(0, blocks[2] / 8 + 100);
  EXPECT_EQ(Serial(damagedCut).result, BZ_DATA_ERROR);
  EXPECT_EQ(Parallel(damagedCut).result, BZ_DATA_ERROR);
}

// Cut inside a block that runs past a false end marker, at a point where the bits that arrived do not
// yet decide whether the block is sound (found by fuzzing): only more bytes can tell, so the stream
// is cut short rather than bad, as libbz2 alone says.
std::string Seed(const std::string& name) {
  std::ifstream in(std::string(GATEHOUSE_SOURCE_DIR) + "/fuzz/corpus/bz_stream_fuzz/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BzParallel, ACutStreamIsJudgedOnTheBitsThatArrivedOnly) {
  const std::string cut = Seed("cut-after-false-end-marker");
  ASSERT_EQ(cut.size(), 134u);
  const TDecoded serial = Serial(cut);
  ASSERT_EQ(serial.result, BZ_OK);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{13}, cut.size()}) {
    const TDecoded parallel = Parallel(cut, chunk);
    EXPECT_EQ(parallel.result, BZ_OK) << chunk;
    EXPECT_EQ(parallel.output, serial.output) << chunk;
  }
}

// A false marker cuts a block's data, and libbz2 takes the end marker appended to the first piece for
// more data and goes on to decode megabytes of runs (found by fuzzing). Handed on at the output cap,
// they would come before the error that libbz2 alone gives with nothing decoded: a piece that read
// past its end goes on into the next one, at the cap as after a failed decode.
TEST(BzParallel, ABlockThatReadsPastAFalseBoundaryIsNotHandedOnAtTheCap) {
  const std::string bytes = Seed("block-past-false-boundary-over-cap");
  ASSERT_EQ(bytes.size(), 107u);
  const TDecoded serial = Serial(bytes);
  ASSERT_EQ(serial.result, BZ_DATA_ERROR);
  ASSERT_EQ(serial.output, "");
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{47}, bytes.size()}) {
    const TDecoded parallel = Parallel(bytes, chunk);
    EXPECT_EQ(parallel.result, BZ_DATA_ERROR) << chunk;
    EXPECT_EQ(parallel.output.size(), 0u) << chunk;
  }
}

// A block's header lists the byte values it uses as a bitmap of 16-bit words, written as they are:
// a block whose byte values spell a marker across three of those words carries that marker inside
// its data, at a bit position of its own.
std::string SpellingMarker(std::uint64_t marker, std::size_t size) {
  std::uint16_t words[16];
  for (auto& w : words) w = 0x8000;  // one value per range: every range used, so every word written
  words[5] = static_cast<std::uint16_t>(marker >> 32);
  words[6] = static_cast<std::uint16_t>(marker >> 16);
  words[7] = static_cast<std::uint16_t>(marker);
  std::string alphabet;
  for (int range = 0; range < 16; ++range)
    for (int j = 0; j < 16; ++j)
      if (words[range] & (0x8000 >> j)) alphabet += static_cast<char>(range * 16 + j);
  std::mt19937 random(11);
  std::string out(size, '\0');
  for (char& c : out) c = alphabet[random() % alphabet.size()];
  return out;
}

TEST(BzParallel, MarkersInsideBlockDataAreNotBoundaries) {
  for (const std::uint64_t marker : {BzBlockMagic, BzEndMagic}) {
    const std::string content = SpellingMarker(marker, 350000);
    const std::string packed = Bz2(content, 1);
    // Each of the four blocks holds the marker in its header once, besides the real markers.
    ASSERT_EQ(Occurrences(packed, marker).size(), marker == BzBlockMagic ? 8u : 5u);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, packed.size()}) {
      const TDecoded d = Parallel(packed, chunk);
      EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
      EXPECT_EQ(d.taken, packed.size()) << chunk;
      EXPECT_TRUE(d.output == content) << chunk;
    }
    // Cut after the false end marker of the first block: not taken for the stream's end.
    const std::string cut = packed.substr(0, packed.size() / 8);
    EXPECT_EQ(Parallel(cut).result, Serial(cut).result);
  }
}

// A stream taken up again at any block boundary it reported decodes to the rest of its output,
// checked against the combined CRC as a whole stream is.
TEST(BzParallel, ResumesAtEveryCheckpoint) {
  for (const std::string& content : {Text(450000, 3), SpellingMarker(BzBlockMagic, 350000)}) {
    const std::string packed = Bz2(content, 1);
    std::vector<std::pair<TBzParallelDecoder::TCheckpoint, std::size_t>> checkpoints;
    std::size_t decoded = 0;
    TBzParallelDecoder whole([&](const char*, std::size_t size) { return (decoded += size), true; }, 2);
    whole.SetCheckpointSink([&](const auto& at) { checkpoints.emplace_back(at, decoded); });
    std::size_t taken = 0;
    ASSERT_EQ(whole.Feed(packed.data(), packed.size(), taken), BZ_STREAM_END);
    ASSERT_EQ(checkpoints.size(), (content.size() + 99999) / 100000);  // one per block of 100 kB

    for (const auto& [at, offset] : checkpoints) {
      for (const bool rightCrc : {true, false}) {
        TDecoded d;
        TBzParallelDecoder rest(
            [&](const char* data, std::size_t size) { return d.output.append(data, size), true; }, 2);
        auto from = at;
        if (!rightCrc) from.combinedCrc ^= 1;
        rest.Resume(from);
        const std::string_view tail = std::string_view(packed).substr(from.bit / 8);
        for (std::size_t i = 0; i < tail.size() && d.result == BZ_OK; i += 1000)
          d.result = rest.Feed(tail.data() + i, std::min<std::size_t>(1000, tail.size() - i), taken);
        if (!rightCrc) {
          EXPECT_EQ(d.result, BZ_DATA_ERROR) << at.bit;
          continue;
        }
        EXPECT_EQ(d.result, BZ_STREAM_END) << at.bit;
        EXPECT_EQ(rest.TotalIn(), static_cast<std::int64_t>(packed.size()));
        EXPECT_TRUE(d.output == content.substr(offset)) << at.bit;
      }
    }
  }
}

// Payloads made by other tools: pbzip2 writes one stream per block, and bunzip2 reads streams back
// to back as one file; so does a payload.
struct StreamsCase {
  const char* name;
  const char* command;
  std::size_t size;
  std::size_t streams;
};

class BzParallelStreams : public ::testing::TestWithParam<StreamsCase> {};

TEST_P(BzParallelStreams, DecodesEveryStreamOfAPayload) {
  const StreamsCase& c = GetParam();
  const std::string content = Text(c.size, 5);
  const std::string packed = RunTool(c.command, content);
  ASSERT_EQ(Occurrences(packed, BzEndMagic).size(), c.streams);
  for (const std::size_t chunk : {std::size_t{999}, std::size_t{1} << 20}) {
    const TDecoded d = Parallel(packed, chunk, 2, true);
    EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
    EXPECT_EQ(d.taken, packed.size()) << chunk;
    EXPECT_TRUE(d.output == content) << chunk << ": " << d.output.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, BzParallelStreams,
    ::testing::Values(
        StreamsCase{"pbzip2_9", "pbzip2 -9 -p2 -c", 2500000, 3},
        StreamsCase{"pbzip2_1_small_files", "pbzip2 -b1 -1 -p2 -c", 450000, 5},
        StreamsCase{"python_bz2_twice",
                    "python3 -c 'import bz2, sys; d = sys.stdin.buffer.read(); "
                    "sys.stdout.buffer.write(bz2.compress(d[:99999], 1) + bz2.compress(d[99999:]))'",
                    300000, 2},
        StreamsCase{"bzip2_1_then_9", "sh -c 'head -c 150000 | bzip2 -1; bzip2 -9'", 400000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BzParallel, BytesAfterAStreamThatBeginNoOtherAreBadData) {
  const std::string first = Bz2(Text(150000, 1), 1);
  const std::string second = Bz2(Text(120000, 2), 1);
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  };
  const Case cases[] = {
      {"garbage after the first stream", first + "<html>404</html>", BZ_DATA_ERROR},
      {"a second stream cut short", first + second.substr(0, second.size() / 2), BZ_OK},
      {"a second stream damaged", first + FlipBit(second, second.size() * 4), BZ_DATA_ERROR},
  };
  for (const Case& c : cases) {
    const TDecoded d = Parallel(c.bytes, 5000, 2, true);
    EXPECT_EQ(d.result, c.result) << c.name;
    EXPECT_EQ(d.output.substr(0, 150000), Text(150000, 1)) << c.name;
  }
}

// libbz2 takes a block of any length; what it takes, the block decoder takes with the same output,
// decoding serially from that block on where the block is longer than any encoder makes it.
TEST(BzParallel, ABlockLongerThanEncodersMakeDecodesAsLibbz2DecodesIt) {
  const std::string content = Text(250000, 4);
  const std::string packed = Bz2(content, 1);
  ASSERT_EQ(Occurrences(packed, BzBlockMagic).size(), 3u);
  for (const std::size_t which : {std::size_t{0}, std::size_t{1}}) {
    const std::string longer = Lengthened(packed, which, 700000);
    ASSERT_GT(longer.size() * 8, MaxBzPieceBits(1) + packed.size() * 8);
    ASSERT_EQ(RunTool("bzip2 -dc", longer), content);  // bzip2 takes it
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{65536}, longer.size()}) {
      const TDecoded d = Parallel(longer, chunk);
      EXPECT_EQ(d.result, BZ_STREAM_END) << which << " " << chunk;
      EXPECT_EQ(d.taken, longer.size());
      EXPECT_TRUE(d.output == content) << which << " " << chunk << ": " << d.output.size() << " bytes";
    }
    // Damaged inside the long block: refused as libbz2 refuses it.
    const std::string damaged = FlipBit(longer, longer.size() * 8 - 2000);
    EXPECT_EQ(Parallel(damaged, 65536).result, Serial(damaged).result);
    // Followed by another stream of the payload.
    const TDecoded two = Parallel(longer + packed, 65536, 2, true);
    EXPECT_EQ(two.result, BZ_STREAM_END);
    EXPECT_TRUE(two.output == content + content);
  }
}

// A block that holds many false block markers is not decoded again at each of them.
TEST(BzParallel, ManyFalseMarkersInOneBlockCostLinearWork) {
  const std::string content = Text(250000, 6);
  const std::string packed = Bz2(content, 1);
  std::vector<bool> markers;
  for (int copy = 0; copy < 550; ++copy)
    for (int bit = 47; bit >= 0; --bit) markers.push_back(((BzBlockMagic >> bit) & 1) != 0);
  markers.push_back(false);  // ends the last selector
  const std::string crowded = Lengthened(packed, 1, 0, markers);
  ASSERT_GE(Occurrences(crowded, BzBlockMagic).size(), 553u);
  ASSERT_EQ(RunTool("bzip2 -dc", crowded), content);
  for (const std::size_t chunk : {std::size_t{1000}, crowded.size()}) {
    std::uint64_t repeated = 0;
    const TDecoded d = Parallel(crowded, chunk, 2, false, &repeated);
    EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
    EXPECT_TRUE(d.output == content) << chunk;
    EXPECT_LT(repeated, crowded.size() * 8) << chunk;
  }
}

// A payload of several streams taken up again at any block boundary: the positions count from the
// payload's first byte, and the streams after the checkpoint's follow.
TEST(BzParallel, ResumesAtCheckpointsOfALaterStream) {
  const std::string first = Text(150000, 8), second = Text(250000, 9);
  const std::string packed = Bz2(first, 1) + Bz2(second, 1) + Bz2("x", 1);
  std::vector<std::pair<TBzParallelDecoder::TCheckpoint, std::size_t>> checkpoints;
  std::size_t decoded = 0;
  TBzParallelDecoder whole([&](const char*, std::size_t size) { return (decoded += size), true; }, 2);
  whole.SetCheckpointSink([&](const auto& at) { checkpoints.emplace_back(at, decoded); });
  std::string_view rest = packed;
  std::size_t taken = 0;
  while (whole.Feed(rest.data(), rest.size(), taken) == BZ_STREAM_END && taken < rest.size()) {
    rest.remove_prefix(taken);
    whole.NextStream();
  }
  ASSERT_EQ(whole.TotalIn(), static_cast<std::int64_t>(packed.size()));
  ASSERT_EQ(checkpoints.size(), 2u + 3u + 1u);
  for (const auto& [at, offset] : checkpoints) {
    std::string output;
    TBzParallelDecoder resumed(
        [&](const char* data, std::size_t size) { return output.append(data, size), true; }, 2);
    resumed.Resume(at);
    std::string_view tail = std::string_view(packed).substr(at.bit / 8);
    int result = BZ_OK;
    while ((result = resumed.Feed(tail.data(), tail.size(), taken)) == BZ_STREAM_END && taken < tail.size()) {
      tail.remove_prefix(taken);
      resumed.NextStream();
    }
    EXPECT_EQ(result, BZ_STREAM_END) << at.bit;
    EXPECT_EQ(resumed.TotalIn(), static_cast<std::int64_t>(packed.size())) << at.bit;
    EXPECT_TRUE(output == (first + second + "x").substr(offset)) << at.bit;
  }
}

TEST(BzParallel, ASinkThatRefusesStopsTheStream) {
  const std::string packed = Bz2(Text(300000, 2), 1);
  int calls = 0;
  TBzParallelDecoder decoder([&](const char*, std::size_t) { return ++calls < 2; });
  std::size_t taken = 0;
  EXPECT_EQ(decoder.Feed(packed.data(), packed.size(), taken), TBzParallelDecoder::SinkRefused);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(decoder.Finish(), TBzParallelDecoder::SinkRefused);
}

}  // namespace
}  // namespace gatehouse::test
